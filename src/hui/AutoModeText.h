// Automation-mode codes as HUI displays show them while a strip's automation switch is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krv {

// 1 read, 2 touch, 3 latch, 4 write, 5 off; plus 8 for the trim variants; 0 not known.
using AutoModeCode = std::uint8_t;

// A strip display's text without the spaces and tabs at either end.
std::string_view trimDisplayText(std::string_view text);

// The code shown by a strip display ("Read", "Tch", "TWrt" …), matched exactly after trimming
// spaces and tabs; nothing for any other text.
std::optional<AutoModeCode> parseAutoModeText(std::string_view text);

// "read", "trim+touch", … or "unknown" in the current language.
std::string autoModeName(AutoModeCode code);

}  // namespace krv
