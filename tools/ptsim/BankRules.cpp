/*
 * Computes the next bank position from the current one by integer arithmetic, without keeping
 * state.
 */
#include "BankRules.h"

#include <algorithm>

namespace krv::ptsim {

int bankStep(int p, int port, int w, int n) {
    if (w <= 0) return p;
    switch (static_cast<BankPort>(port)) {
        case BankPort::bankForward: {
            // With w = 8 and n = 20, position 3 goes to 8, then 16; 24 is past the end, so it
            // stays at 16.
            int next = (p / w + 1) * w;
            return next < n ? next : p;
        }
        case BankPort::bankBack: {
            if (p <= 0) return p;
            int prev = (p % w == 0) ? p - w : (p / w) * w;
            return std::max(prev, 0);
        }
        case BankPort::channelForward: return (p + w < n) ? p + 1 : p;
        case BankPort::channelBack: return p > 0 ? p - 1 : p;
    }
    return p;
}

int clampBankPosition(int position, int shownCount) {
    return std::clamp(position, 0, std::max(shownCount - 1, 0));
}

}  // namespace krv::ptsim
