// Fakes for the window-access tests: a sleeper that only records, and a runner driven by hand.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ax/Sleeper.h"
#include "runtime/TaskRunner.h"

namespace krv::testing {

// Records every pause instead of sleeping; `onSleep` lets a test change the world between polls.
class RecordingSleeper final : public Sleeper {
public:
    void sleep(Seconds duration) override {
        sleeps.push_back(duration);
        if (onSleep) onSleep(static_cast<int>(sleeps.size()));
    }
    std::vector<Seconds> sleeps;
    std::function<void(int count)> onSleep;
};

// Runs posted tasks only when told to, on the test's thread, with time that moves only by `advance`.
class ManualRunner final : public TaskRunner {
public:
    void post(Task task) override { postDelayed(0, std::move(task)); }
    void postDelayed(Seconds delay, Task task) override {
        pending_.push_back({now_ + delay, sequence_++, std::move(task)});
    }
    bool runsTasksOnCurrentThread() const override { return true; }

    // Runs every task due by now, including those they post; bounded so a broken loop fails.
    void runReady() {
        for (int guard = 0; guard < 1000; ++guard) {
            auto due = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (due == pending_.end() || due->due > now_) return;
            Task task = std::move(due->task);
            pending_.erase(due);
            task();
        }
    }
    void advance(Seconds dt) {
        now_ += dt;
        runReady();
    }
    std::size_t pendingCount() const { return pending_.size(); }
    std::vector<Seconds> pendingDelays() const {
        std::vector<Seconds> delays;
        for (const Entry& entry : pending_) delays.push_back(entry.due - now_);
        return delays;
    }

private:
    struct Entry {
        Seconds due;
        unsigned long sequence;
        Task task;
    };
    std::vector<Entry> pending_;
    Seconds now_ = 0;
    unsigned long sequence_ = 0;
};

}  // namespace krv::testing
