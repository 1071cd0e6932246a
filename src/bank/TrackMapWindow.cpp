// Reading the visible strip names and moving the HUI bank to a session index, from background threads.
#include <cstdio>
#include <cstdlib>

#include "bank/BankTiming.h"
#include "bank/TrackMap.h"
#include "bank/WindowStep.h"
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"

namespace krv {

using namespace bankTiming;

// Ends the process instead of returning an error, so a wrong call from the main thread shows at
// once. The methods below sleep and hop to the main thread for their readings, which would stall
// that thread.
void ReceiverModel::assertBackground(const char* what) const {
    if (!mainLoop().runsTasksOnCurrentThread()) return;
    std::fprintf(stderr, "%s must not run on the main thread: it sleeps and waits for it\n", what);
    std::abort();
}

std::vector<std::string> ReceiverModel::snapshotWindow() {
    assertBackground("snapshotWindow");
    return hopMain([](ReceiverModel& m) {
        // A negative width counts as 0 and the copy stops at 16 names or the cache's size, so the
        // iterators stay inside the cache.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(m.winW, 0)), 16);
        return std::vector<std::string>(m.nameCache.begin(),
                                        m.nameCache.begin() + static_cast<std::ptrdiff_t>(std::min(n, m.nameCache.size())));
    });
}

// Returns as soon as two readings in a row, windowReadGap apart, are equal. When the tries run out
// it returns the newest reading, which nothing has confirmed.
std::vector<std::string> ReceiverModel::stableWindow(int tries) {
    std::vector<std::string> previous = snapshotWindow();
    for (int i = 0; i < tries; ++i) {
        sleepFor(windowReadGap);
        std::vector<std::string> next = snapshotWindow();
        if (next == previous) return next;
        previous = std::move(next);
    }
    return previous;
}

TimeStamp ReceiverModel::lastNameChangeLocked() {
    std::lock_guard lock(nameClock);
    return lastNameChange;
}

void ReceiverModel::waitNamesSettled(Seconds limit) { waitNamesSettled(limit, now()); }

// Returns once names have been quiet for settleQuiet and settleMinimum has passed since
// `minimumFrom`, or silently at the limit. Callers cannot tell the two apart.
void ReceiverModel::waitNamesSettled(Seconds limit, TimeStamp minimumFrom) {
    assertBackground("waitNamesSettled");
    const TimeStamp start = now();
    for (int round = 0; round < pollRounds(limit, settlePoll); ++round) {
        if (now() - start >= limit) return;
        sleepFor(settlePoll);
        const TimeStamp last = lastNameChangeLocked();
        const TimeStamp t = now();
        if (t - last > settleQuiet && t - minimumFrom > settleMinimum) return;
    }
}

Seconds ReceiverModel::bankAnswerWait() const { return bankTiming::bankAnswerWait(slowestBankAnswer.load()); }

// `before` must be read ahead of the press. A result equal to `before` means no change was seen
// within the limit, which the scan takes as the end of the session.
std::vector<std::string> ReceiverModel::awaitBankAnswer(const std::vector<std::string>& before, TimeStamp pressedAt,
                                                        Seconds limit) {
    assertBackground("awaitBankAnswer");
    const TimeStamp released = now();
    for (int round = 0; round < pollRounds(limit, settlePoll); ++round) {
        if (snapshotWindow() != before) {
            const double took = now() - pressedAt;
            // The record only grows, and the cap keeps one very late answer from stretching it
            // past bankAnswerLimit.
            if (took > slowestBankAnswer.load()) slowestBankAnswer.store(std::min(took, bankAnswerLimit));
            break;
        }
        if (now() - pressedAt >= limit) break;
        sleepFor(settlePoll);
    }
    // The settle's minimum counts from the switch's release: the wait for the answer was part of it.
    waitNamesSettled(settleLimit, released);
    return stableWindow(scanWindowTries);
}

// Returns where the window really is after settling, which can differ from `expected` or be -1
// when the names match no single place.
int ReceiverModel::awaitWindowAt(int expected, LocatedBy strips) {
    assertBackground("awaitWindowAt");
    const auto where = [this, strips] {
        return hopMain([strips](ReceiverModel& m) {
            return locate(m.trackMap, strips == LocatedBy::bothSurfaces ? m.nameCache : m.visibleWindow());
        });
    };
    const TimeStamp start = now();
    for (int round = 0; round < pollRounds(bankAnswerLimit, settlePoll); ++round) {
        if (where() == expected) break;
        if (now() - start >= bankAnswerLimit) break;
        sleepFor(settlePoll);
    }
    waitNamesSettled(settleLimit);
    // Located again because names may still have changed during the settle.
    return where();
}

void ReceiverModel::moveWindow(int target) {
    assertBackground("moveWindow");
    const auto [n, w] = hopMain([](ReceiverModel& m) { return std::pair{static_cast<int>(m.trackMap.size()), m.winW}; });
    if (n <= 0) return;
    // With 20 tracks and a width of 8 the highest offset is 12, so a target of 15 becomes 12.
    const int goal = clampWindowTarget(target, w, n);
    waitNamesSettled(settleLimit);
    const int p = hopMain([](ReceiverModel& m) { return locate(m.trackMap, m.visibleWindow()); });
    // Without a known start (-1) no steps can be planned, so nothing is pressed.
    if (p >= 0 && p != goal) {
        for (const WindowStep& step : planWindowSteps(p, goal, w, n, maxMovePresses)) {
            hui->channelMove(huiPort(step.press));
            sleepFor(isBankPress(step.press) ? afterBankPress : afterChannelPress);
        }
        // The move is done when the host shows the goal, not after a fixed pause: a slow host's
        // names would otherwise be read, and reported, from where the bank was a moment ago.
        awaitWindowAt(goal, LocatedBy::visibleWindow);
        return;
    }
    waitNamesSettled(settleLimit);
}

// Gives up without a report after the last attempt, so callers that depend on the position must
// read it again.
void ReceiverModel::moveWindowReliably(int target) {
    for (int attempt = 0; attempt < reliableAttempts; ++attempt) {
        moveWindow(target);
        const TimeStamp start = now();
        for (int round = 0; round < pollRounds(reliableNameLimit, reliableNamePoll); ++round) {
            const TimeStamp t = now();
            if (t - start >= reliableNameLimit || t - lastNameChangeLocked() > reliableNameQuiet) break;
            sleepFor(reliableNamePoll);
        }
        // Compared with the target as passed, not the clamped goal, so callers should pass a
        // reachable offset.
        if (hopMain([](ReceiverModel& m) { return locate(m.trackMap, m.visibleWindow()); }) == target) return;
        sleepFor(reliableRetryPause);
    }
}

}  // namespace krv
