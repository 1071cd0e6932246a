#include "ptsl/TrackColor.h"

#include <charconv>

namespace krv {

std::optional<std::uint32_t> parseColor(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars would stop early at a non-digit; only a text of digits throughout is a colour.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value & 0xFFFFFF;
}

}  // namespace krv
