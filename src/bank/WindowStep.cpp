/*
 * Plans how a window of strips walks to a target index. The target is first clamped to the
 * reachable range, then one press at a time is chosen, each starting from the position the last
 * one reckoned, until the goal or the press limit is reached.
 */
#include "bank/WindowStep.h"

#include <algorithm>

namespace krv {

int maxWindowOffset(int width, int count) {
    return std::max(count - width, 0);
}

int clampWindowTarget(int target, int width, int count) {
    return std::clamp(target, 0, maxWindowOffset(width, count));
}

WindowStep windowStep(int position, int target, int width, int count) {
    const int w = std::max(width, 1);
    // Truncating division, so an empty map gives a last bank start of 0.
    const int lastBankStart = ((count - 1) / w) * w;
    WindowStep step{WindowPress::channelForward, position + 1};
    if (position < target) {
        // The next multiple of the width above `position`: with width 8, 3 gives 8. It is taken
        // only if it doesn't overshoot, so target 5 gets a channel press to 4.
        const int next = (position / w + 1) * w;
        if (next <= target && next <= lastBankStart) {
            step = {WindowPress::bankForward, next};
        }
    } else {
        // On a boundary, rounding down would return `position` itself, so a whole width is
        // subtracted: with width 8, 12 gives 8 and 8 gives 0.
        const int previous = position % w == 0 ? position - w : (position / w) * w;
        step = previous >= target && previous >= 0 ? WindowStep{WindowPress::bankBack, previous}
                                                   : WindowStep{WindowPress::channelBack, position - 1};
    }
    step.position = std::clamp(step.position, 0, maxWindowOffset(w, count));
    return step;
}

std::vector<WindowStep> planWindowSteps(int position, int target, int width, int count, int maxPresses) {
    const int goal = clampWindowTarget(target, std::max(width, 1), count);
    std::vector<WindowStep> steps;
    // With width 8 and count 20, going from 3 to 15 has goal 12: one bank press to 8, then four
    // channel presses.
    while (position != goal && static_cast<int>(steps.size()) < maxPresses) {
        steps.push_back(windowStep(position, goal, width, count));
        position = steps.back().position;
    }
    return steps;
}

std::optional<int> bankMoveDelta(int port, int width) {
    switch (port) {
        case 0: return -1;
        case 1: return -width;
        case 2: return 1;
        case 3: return width;
        default: return std::nullopt;
    }
}

}  // namespace krv
