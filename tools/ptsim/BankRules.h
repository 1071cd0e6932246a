// How the simulated Pro Tools moves its bank for the HUI bank/channel switches (zone 0x0A).
//
// Positions are indices into the shown (not hidden) tracks; strip 0 of surface A shows the track
// at the position. With a window of w strips (8, or 16 while surface B is in use) and n shown tracks:
//   bank forward  (port 3): to the next multiple of w, if a track is there (it is < n); else no move.
//                          The last bank therefore shows blank strips after the session's end.
//   bank back     (port 1): to the multiple of w below (from a multiple: w back); none at 0.
//   channel fwd   (port 2): one track on while the last track is not yet on the last strip
//                          (position + w < n); else no move.
//   channel back  (port 0): one track back while the position is above 0.
// Nothing moves past either end; other ports change nothing.
#pragma once

namespace krv::ptsim {

enum class BankPort : int { channelBack = 0, bankBack = 1, channelForward = 2, bankForward = 3 };

int bankStep(int position, int port, int windowWidth, int shownCount);

// Where a directly set position ("the user scrolled the mixer") may stand: 0 .. n-1.
int clampBankPosition(int position, int shownCount);

}  // namespace krv::ptsim
