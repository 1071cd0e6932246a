// What real HUI hosts send that a plain, tidy host would not, so the receiver is tested against it:
// on by default, `--no-quirks` turns it off. Applied to what the desk is about to send (the desk
// itself stays the tidy host), and to generated sessions.
//
// - running status: a run of channel messages of one status to one surface goes out as one
//   packet with the status byte once (HUI accepts it; Pro Tools uses it for runs of controllers);
// - state nibbles: B0 2C 2p for the strips' select, mute, solo and record ports once per shown
//   track when a surface comes online (a session opening) and when a track's automation goes to
//   Read; they are not LED states and must change no LED;
// - two slots in some display messages: two strips' names in one system-exclusive message;
// - zone 0x1D: the relays set off when a surface comes online, the click on every switch press;
// - V-pot ring modes other than 0: pan rings fill from the centre (0x1v), send rings from the left (0x2v);
// - every other ping in its note-off form, 80 00 00;
// - HUI special characters (accented letters, arrows, symbols) in some generated scribbles.
#pragma once

#include <array>
#include <vector>

#include "Desk.h"
#include "Session.h"

namespace krv::ptsim {

class HostQuirks {
public:
    // Adds the extra messages the events in `out` call for, then packs `out.midi` as a real host would.
    void apply(const Desk& desk, Outbox& out);

private:
    void addSessionOpen(const Desk& desk, int surface, std::vector<Outbox::Midi>& extra) const;
    void addReadState(const Desk& desk, int track, std::vector<Outbox::Midi>& extra) const;
    static void addRingModes(const Desk& desk, std::vector<Outbox::Midi>& midi);
    static void joinDisplayPairs(std::vector<Outbox::Midi>& midi);
    static void packRunningStatus(std::vector<Outbox::Midi>& midi);
    void alternatePingForms(std::vector<Outbox::Midi>& midi);

    std::array<long, kSurfaceCount> pings_{};
};

// Gives every fifth track of a generated session a scribble that starts with one of the display's
// special characters (the digits keep every scribble unique).
void addSpecialCharacterScribbles(Session& session);

}  // namespace krv::ptsim
