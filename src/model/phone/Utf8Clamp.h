// Cutting user text to a byte budget without splitting a character.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace krv {

// The longest run of whole user-perceived characters (extended grapheme clusters) from the start of
// `text` whose UTF-8 form fits in `max` bytes. Malformed UTF-8 is read as U+FFFD per maximal bad
// subsequence, so the result is always well-formed. Empty for an empty text or a limit of 0 or less.
std::vector<std::uint8_t> utf8Clamp(std::string_view text, int max);

// The same for a track name: control characters (C0, DEL, C1) are replaced by U+FFFD too, as
// malformed UTF-8 is. Names come from Pro Tools and are shown as one line; a NUL or an escape
// sequence in them must not reach the phone.
std::vector<std::uint8_t> utf8ClampName(std::string_view text, int max);

}  // namespace krv
