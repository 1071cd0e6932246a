// The character set of HUI's four-character displays (strip names and select-assign).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krv {

// The Unicode text (UTF-8) that one display byte shows; a space for bytes the display has no
// character for. 0x20-0x7E are ASCII; 0x00-0x1F and 0x7F are accented letters, arrows and symbols.
std::string_view huiSmallDisplayCharacter(std::uint8_t byte);

// The four (or any number of) display bytes as UTF-8 text, one character per byte.
std::string huiSmallDisplayText(const std::uint8_t* bytes, std::size_t count);

}  // namespace krv
