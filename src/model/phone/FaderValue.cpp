/*
 * Converts a fader position to the 14-bit number that the fader and track-row datagrams carry.
 */
#include "model/phone/FaderValue.h"

#include <cmath>

namespace krv {

std::uint16_t value14(double position) {
    if (std::isnan(position) || position <= 0.0) {
        return 0;
    }
    if (position >= 1.0) {
        return faderSteps;
    }
    // 0.5 gives 8191.5, which becomes 8191.
    return static_cast<std::uint16_t>(position * faderSteps);
}

}  // namespace krv
