// The waits of the jobs that move the HUI bank, in seconds of wall time: they pace Pro Tools' answers.
#pragma once

#include <chrono>
#include <thread>

#include "runtime/Clock.h"

namespace krv::bankTiming {

// Reading the visible window.
inline constexpr Seconds windowReadGap = 0.12;
// Waiting for name traffic to go quiet.
inline constexpr Seconds settlePoll = 0.02;
inline constexpr Seconds settleQuiet = 0.08;
inline constexpr Seconds settleMinimum = 0.1;
inline constexpr Seconds settleLimit = 0.45;
inline constexpr Seconds seekSettleLimit = 0.4;
// A host under load answers a bank press late: a window is taken as "did not move" (or "not there
// yet") only after this long without the expected change.
inline constexpr Seconds bankAnswerLimit = 1.5;
// A scan that has seen how fast this host answers waits less for a press that changes nothing:
// three times the slowest answer seen (a late host's answers vary about that much) plus a margin,
// within the floor and bankAnswerLimit. The floor is the settle wait's own minimum, so a press on
// a prompt host costs no more than the settle it needs anyway.
inline constexpr double bankAnswerScale = 3.0;
inline constexpr Seconds bankAnswerMargin = 0.1;
inline constexpr Seconds bankAnswerFloor = settleMinimum;
// An automation probe holds its switch longer by up to this (1.5 × the slowest bank answer seen), so
// a late host's mode text is read while the switch is still held.
inline constexpr Seconds probeAnswerLimit = 0.6;
// How long after a probe a mode text on its strip is still taken for the probe's late answer, when
// the strip's name does not come back first (which ends it sooner).
inline constexpr Seconds probeTailLimit = 3 * bankAnswerLimit;
// Moving the window.
inline constexpr Seconds afterBankPress = 0.12;
inline constexpr Seconds afterChannelPress = 0.075;
inline constexpr int maxMovePresses = 200;
inline constexpr int reliableAttempts = 4;
inline constexpr Seconds reliableNameLimit = 0.8;
inline constexpr Seconds reliableNameQuiet = 0.15;
inline constexpr Seconds reliableNamePoll = 0.05;
inline constexpr Seconds reliableRetryPause = 0.1;
// The calibration scan.
inline constexpr Seconds scanQuietLimit = 6.0;
inline constexpr Seconds scanQuiet = 1.2;
inline constexpr Seconds scanQuietPoll = 0.05;
inline constexpr int scanWindowTries = 6;
inline constexpr int scanMaxBankSteps = 64;
inline constexpr Seconds rescanDelay = 2.0;
inline constexpr Seconds firstPingSettle = 2.0;
inline constexpr Seconds autoScanSpacing = 10.0;
inline constexpr Seconds huiAlive = 2.0;
inline constexpr int locateStuckLimit = 12;
// The seek worker.
inline constexpr Seconds seekArrivalPause = 0.06;
inline constexpr Seconds seekChannelPause = 0.012;
inline constexpr int seekMaxCorrections = 2;
// Further looks at a verification window that is still moving, one answer limit each.
inline constexpr int seekStillLooks = 4;
// Automation-mode probes and presses.
inline constexpr Seconds autoHold = 0.15;
inline constexpr Seconds autoActionLead = 0.05;
inline constexpr Seconds modeSwitchPress = 0.06;
inline constexpr Seconds pollAllSpacing = 3.0;
// Group faders: how long a touched fader is held at its new value.
inline constexpr Seconds groupFaderHold = 0.03;

// The polling loops bound their rounds as well as their time, so a clock that does not move
// (a test's manual clock) still ends them at their limit.
constexpr int pollRounds(Seconds limit, Seconds poll) { return static_cast<int>(limit / poll) + 2; }

// How long a bank press may stay unanswered before the window is taken as "did not move", for a
// host whose slowest answer so far took `slowest` seconds (0: none seen yet).
constexpr Seconds bankAnswerWait(Seconds slowest) {
    const Seconds scaled = bankAnswerScale * slowest + bankAnswerMargin;
    return scaled < bankAnswerFloor ? bankAnswerFloor : scaled > bankAnswerLimit ? bankAnswerLimit : scaled;
}

inline void sleepFor(Seconds seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace krv::bankTiming
