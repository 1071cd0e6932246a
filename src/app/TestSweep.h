// The window's test button: sweeps surface A's first fader up and down while holding it touched.
#pragma once

#include "runtime/Clock.h"

namespace krv {

class ReceiverModel;

// 21 positions up (0/20 … 20/20) and 21 down (20/20 … 0/20), one every 35 ms.
inline constexpr int sweepSteps = 20;
inline constexpr Seconds sweepStepPause = 0.035;

// Logs the start line and returns at once; the sweep runs on the model's background runner.
// Presses overlap when called again before a sweep ends: there is no guard, by design.
void runDemo(ReceiverModel& model);

}  // namespace krv
