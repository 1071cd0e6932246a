// The character set of HUI's four-character displays, from the host's side: the text a track's
// scribble holds (UTF-8) as the bytes the display shows it with.
//
// Written out here on its own, not shared with the receiver, so that a wrong row on either side
// shows up as a wrong name in the end-to-end tests instead of agreeing with itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace krv::ptsim {

// One display byte per character of `text`, exactly four: shorter texts are padded with spaces,
// longer ones cut; a character the display does not have becomes a space.
std::vector<std::uint8_t> huiDisplayBytes(std::string_view text);

// The special characters below 0x20 and at 0x7F, as UTF-8, in byte order (32 + 1 entries).
std::string_view huiSpecialCharacter(std::uint8_t byte);

}  // namespace krv::ptsim
