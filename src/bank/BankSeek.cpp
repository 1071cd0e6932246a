// Active bank seeking: the seek worker that steps the HUI bank to a session index, the bank and
// channel buttons, the lost-position watchdog, and the reset after the strips changed tracks.
#include "bank/BankTiming.h"
#include "bank/TrackMap.h"
#include "bank/WindowStep.h"
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

using namespace bankTiming;

void ReceiverModel::resetForBankMove() {
    mainLoop().assertCurrent("resetForBankMove");
    muteLastEdge.assign(stripCount, distantPast);
    muteBlinkUntil.assign(stripCount, distantPast);
    recLastEdge.assign(stripCount, distantPast);
    recBlinkUntil.assign(stripCount, distantPast);
    muteShortStreak.assign(stripCount, 0);
    recShortStreak.assign(stripCount, 0);
    panSeekTarget.assign(stripCount, std::nullopt);
    autoModeCache.assign(stripCount, std::uint8_t{0});
}

void ReceiverModel::seekBank(int index) {
    onMain([index](ReceiverModel& m) {
        const int n = static_cast<int>(m.trackMap.size());
        // A map that fits in one window needs no seeking.
        if (!m.huiConnected || m.calibrating || m.groupApplying || m.winW >= n) return;
        const int t = clampWindowTarget(index, m.winW, n);
        bool start = false;
        {
            std::lock_guard lock(m.seekLock);
            m.seekTarget = t;
            start = !m.seekWorkerRunning;
            m.seekWorkerRunning = true;
        }
        if (!start) return;  // the running worker takes the new target at its next read
        m.seeking = true;
        m.background().post(bankJob(m.weak_from_this(), [](ReceiverModel& model) { model.seekWorker(); }));
    });
}

void ReceiverModel::bankMove(int huiSwitch) {
    if (huiSwitch < 0 || huiSwitch > 3) return;
    onMain([huiSwitch](ReceiverModel& m) {
        if (m.winW < static_cast<int>(m.trackMap.size()) && m.bankOffset >= 0) {
            // The worker keeps bankOffset at its reckoned position, so quick presses add up.
            m.seekBank(m.bankOffset + *bankMoveDelta(huiSwitch, m.winW));
            return;
        }
        // Presses add up, so each waits on its own; a flood of them is capped like other work.
        m.queueJob<int>(
            m.pressJobs, m.background(), "bank press " + std::to_string(++m.bankPressesQueued),
            [huiSwitch](int& press) { press = huiSwitch; },
            [](ReceiverModel& model, int press) { model.hui->channelMove(press); });
        m.resetForBankMove();
    });
}

void ReceiverModel::seekWorker() {
    assertBackground("seekWorker");
    auto readTarget = [this] {
        std::lock_guard lock(seekLock);
        return seekTarget;
    };
    auto finish = [this] {
        {
            std::lock_guard lock(seekLock);
            seekTarget.reset();
            seekWorkerRunning = false;
        }
        mainLoop().post(weakTask(weak_from_this(), [](ReceiverModel& m) { m.seekEndStep(); }));
    };
    try {
        const auto [n, w, offset] = hopMain([](ReceiverModel& m) {
            return std::tuple{static_cast<int>(m.trackMap.size()), m.winW, m.bankOffset};
        });
        const int maxOff = maxWindowOffset(w, n);
        int pos = offset;
        if (pos == -1) {
            waitNamesSettled(settleLimit);
            pos = hopMain([](ReceiverModel& m) { return locate(m.trackMap, m.visibleWindow()); });
            if (pos == -1) return finish();
        }
        int corrections = 0;
        int reached = pos;
        bool sawTarget = false;
        // Where the strips stood when this worker began: a host that still shows it has answered
        // none of the presses, and more presses would only pile onto a late host's queue.
        const int startedAt = pos;
        for (;;) {
            // Stepping: follow the target, which the phone may change at any moment.
            for (std::optional<int> t = readTarget(); t;) {
                sawTarget = true;
                if (*t == pos) {
                    // Arrived: give a swipe a moment to send its next target.
                    sleepFor(seekArrivalPause);
                    std::lock_guard lock(seekLock);
                    if (!seekTarget || *seekTarget == pos) {
                        seekTarget.reset();
                        break;
                    }
                    t = seekTarget;
                    continue;
                }
                const WindowStep step = windowStep(pos, *t, w, n);
                hui->channelMove(huiPort(step.press));
                pos = std::clamp(step.position, 0, maxOff);
                mainLoop().post(weakTask(weak_from_this(), [pos](ReceiverModel& m) {
                    m.publish(m.bankOffset, pos);
                    m.sendBankPosToClient();
                    m.sendVisibleFullNames();
                    m.sendVisibleColors();
                    m.sendVisibleInputMons();
                }));
                if (isBankPress(step.press)) {
                    waitNamesSettled(seekSettleLimit);
                } else {
                    sleepFor(seekChannelPause);
                }
                t = readTarget();
            }
            reached = pos;

            // Verification by names, both surfaces' strips: the bank may not have followed every press.
            // A slow host shows where the bank was a moment ago: only a window that is still
            // elsewhere after the host has had its time to answer counts as a missed press.
            const int located = settledPosition(reached);
            std::lock_guard lock(seekLock);
            if (seekTarget) {
                if (located >= 0) pos = located;
                continue;
            }
            if (!sawTarget || located == -1 || located == reached || located == startedAt ||
                corrections == seekMaxCorrections) {
                break;
            }
            ++corrections;
            seekTarget = reached;
            pos = located;
        }
        finish();
    } catch (const MainLoopQuitting&) {
        std::lock_guard lock(seekLock);
        seekTarget.reset();
        seekWorkerRunning = false;
    }
}

// A host that missed a press shows the wrong place for good; one that answers later than the answer
// limit is still working through the presses and shows the strips moving on. A correction pressed
// from such a passing place would run past the target once the host catches up, so the place
// counts only when it has stood still through a further answer limit.
int ReceiverModel::settledPosition(int expected) {
    int located = awaitWindowAt(expected, LocatedBy::bothSurfaces);
    for (int look = 0; look < seekStillLooks && located >= 0 && located != expected; ++look) {
        const int again = awaitWindowAt(expected, LocatedBy::bothSurfaces);
        if (again == located) break;
        located = again;
    }
    return located;
}

void ReceiverModel::seekEndStep() {
    {
        // A request that came after the worker finished has started a new one: that worker owns
        // the bank now, and its own end step sends the burst.
        std::lock_guard lock(seekLock);
        if (seekWorkerRunning) return;
    }
    seeking = false;
    resetForBankMove();
    relocalize();
    sendBankPosToClient();
    sendVisibleFullNames();
    sendVisibleColors();
    sendVisibleInputMons();
    sendVisibleTrackNames();
    sendAllSwitches();
    sendVisibleFaders();
    sendAllPans();
    sendSelectsToClient();
    sendAllAutoModes();
    pollAllAutoModes();
}

void ReceiverModel::sendVisibleTrackNames() {
    for (int s = 0; s < winW && s < stripCount; ++s) {
        if (!nameCache[s].empty()) sendTrackNameToClient(s, nameCache[s]);
    }
}

void ReceiverModel::sendVisibleFaders() {
    for (int s = 0; s < winW && s < stripCount; ++s) sendFaderToClient(s, faders[s]);
}

// The driver's watch for a position that stays unknown while the strips show names.
void ReceiverModel::watchLostPosition() {
    const auto window = visibleWindow();
    const bool named = std::any_of(window.begin(), window.end(), [](const std::string& s) { return !isBlankName(s); });
    const bool stuck = huiConnected && bankOffset < 0 && !trackMap.empty() && !calibrating && !seeking &&
                       !groupApplying && !transportPlaying && !transportRecording && named;
    if (!stuck) {
        locateStuckTicks = 0;
        return;
    }
    if (++locateStuckTicks < locateStuckLimit) return;
    locateStuckTicks = 0;
    appendLog(bi("⚠ 位置照合が復帰しないため、トラック地図を作り直します",
                 "⚠ Position match keeps failing — rebuilding the track map"));
    lastAutoCalibrationAt = now();
    rescanStaleMap();
}

}  // namespace krv
