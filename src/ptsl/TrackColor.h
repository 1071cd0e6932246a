// Track colours as PTSL reports them: hexadecimal text, "#RRGGBB" or "#AARRGGBB".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace krv {

// 0xRRGGBB; an eight-digit text keeps its last six digits. None for anything else.
std::optional<std::uint32_t> parseColor(std::string_view text);

}  // namespace krv
