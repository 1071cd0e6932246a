// A task runner that only runs when told to: tests see what was posted, with which delay.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/TaskRunner.h"

namespace krv {

class ManualTaskRunner final : public TaskRunner {
public:
    void post(Task task) override { postDelayed(0.0, std::move(task)); }
    void postDelayed(Seconds delay, Task task) override;
    bool runsTasksOnCurrentThread() const override { return running_; }

    // The delays of every task posted so far, in posting order.
    std::vector<Seconds> delays() const;
    std::size_t pendingCount() const;

    // Runs the pending tasks in deadline order (posting order for equal delays), including
    // tasks they post; returns how many ran.
    std::size_t runAll();
    // Drops the pending tasks without running them (their captures are released).
    void dropAll();

private:
    struct Entry {
        Seconds delay;
        std::uint64_t sequence;
        Task task;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> pending_;
    std::vector<Seconds> delays_;
    std::uint64_t nextSequence_ = 0;
    std::atomic<bool> running_{false};
};

}  // namespace krv
