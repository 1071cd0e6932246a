/*
 * A watchdog thread starts with the object and sleeps until `begin` sets a deadline, then times
 * the steps that `run` executes on the caller's thread. Both sides share `part_`, `deadline_` and
 * `finished_` under `mutex_` and signal through `changed_`. If `finished_` is not set by the
 * deadline, the watchdog writes its line and calls `exit_`.
 */
#include "runtime/ShutdownSequence.h"

#include <unistd.h>

#include <cstdio>

#include "runtime/Language.h"

namespace krv {

ShutdownSequence::ShutdownSequence(Seconds budget, std::string waitingPart, LineWriter writeLine, Exit exit)
    : budget_(budget), writeLine_(std::move(writeLine)), exit_(std::move(exit)), part_(std::move(waitingPart)) {
    watchdog_ = std::thread([this] { watch(); });
}

ShutdownSequence::~ShutdownSequence() {
    {
        std::lock_guard lock(mutex_);
        // Also releases a watchdog still waiting for `begin`; without it the join would hang.
        finished_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
}

void ShutdownSequence::begin() {
    {
        std::lock_guard lock(mutex_);
        // The first deadline stands, so the `begin` inside `run` cannot extend the budget.
        if (deadline_) return;
        deadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(budget_));
    }
    changed_.notify_all();
}

void ShutdownSequence::run(const std::vector<ShutdownStep>& steps) {
    begin();
    for (const ShutdownStep& step : steps) {
        {
            std::lock_guard lock(mutex_);
            part_ = step.part;
        }
        // Runs without the lock: a stuck step must not keep the watchdog from reading `part_`.
        if (step.run) step.run();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void ShutdownSequence::watch() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || deadline_.has_value(); });
    if (finished_) return;
    if (changed_.wait_until(lock, *deadline_, [&] { return finished_; })) return;
    const std::string line = overdueLine(part_, budget_);
    lock.unlock();
    writeLine_(line);
    exit_(0);
}

std::string ShutdownSequence::overdueLine(const std::string& part, Seconds budget) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", budget);
    return bi("✗ 終了: " + part + " が " + seconds + " 秒以内に閉じませんでした。このまま終了します",
              "✗ Quit: " + part + " did not close within " + seconds + " s; exiting anyway");
}

void ShutdownSequence::exitNow(int code) {
    // `_exit` skips stdio's own flush, so buffered lines would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace krv
