// The window step rule: which HUI bank or channel switch moves the window one step towards a target.
#pragma once

#include <optional>
#include <vector>

namespace krv {

// The four switches of HUI zone 0x0A, named by what they do; the value is the HUI port.
enum class WindowPress : int {
    channelBack = 0,
    bankBack = 1,
    channelForward = 2,
    bankForward = 3,
};

constexpr int huiPort(WindowPress press) { return static_cast<int>(press); }

// Bank presses move a whole window and need a longer settle than channel presses.
constexpr bool isBankPress(WindowPress press) {
    return press == WindowPress::bankBack || press == WindowPress::bankForward;
}

struct WindowStep {
    WindowPress press;
    int position;  // the reckoned session index on strip 0 after the press

    bool operator==(const WindowStep&) const = default;
};

// The highest session index strip 0 can show: max(count - width, 0).
int maxWindowOffset(int width, int count);

// A target brought into 0 … maxWindowOffset(width, count).
int clampWindowTarget(int target, int width, int count);

// One step from `position` towards `target` (which must differ) in a map of `count` tracks shown
// `width` at a time. A bank press lands on a multiple of the width, a channel press shifts by one;
// the new position is clamped to 0 … maxWindowOffset. A width below 1 is taken as 1.
WindowStep windowStep(int position, int target, int width, int count);

// The presses that take the window from `position` to the clamped target, at most `maxPresses` of them.
std::vector<WindowStep> planWindowSteps(int position, int target, int width, int count, int maxPresses = 200);

// The session-index change of a bank or channel button: -1, -width, +1, +width for ports 0-3;
// none for any other port, which the bank buttons ignore.
std::optional<int> bankMoveDelta(int port, int width);

}  // namespace krv
