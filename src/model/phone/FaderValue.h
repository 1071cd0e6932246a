// Fader positions as the phone link carries them: 14 bits in an ordinary 16-bit big-endian number.
#pragma once

#include <cstdint>

namespace krv {

inline constexpr int faderSteps = 16383;

// The position clamped to 0…1, times 16383, truncated toward zero. NaN, which no fader can show,
// is sent as 0 rather than turned into an undefined integer.
std::uint16_t value14(double position);

}  // namespace krv
