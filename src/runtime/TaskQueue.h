// The ready list and delayed-task heap shared by the main loop and the serial queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "runtime/TaskRunner.h"

namespace krv {

using SteadyTime = std::chrono::steady_clock::time_point;

// Thread-safe. One consumer pulls tasks with `waitForNext` or `takeReady`; any thread adds.
class TaskQueue {
public:
    // Returns false once the queue is closed: the task is dropped.
    bool push(Task task);
    bool pushAt(SteadyTime due, Task task);

    // Moves every delayed task that is due onto the ready list, then returns the oldest
    // ready task, or nothing. Never blocks.
    std::optional<Task> takeReady();
    // Blocks until a task is ready or the queue is closed (then returns nothing).
    std::optional<Task> waitForNext();
    // The earliest deadline among delayed tasks, if any.
    std::optional<SteadyTime> nextDeadline() const;

    // Drops every pending task and wakes the consumer; later pushes are refused.
    void close();
    bool closed() const;

    // Called (on the pushing thread, outside the lock) after each push, so a foreign event
    // loop can be woken to drain the queue. Set it before other threads push.
    void setWakeHook(std::function<void()> hook);

private:
    struct Entry {
        SteadyTime due;
        std::uint64_t sequence;
        std::shared_ptr<Task> task;
        bool operator>(const Entry& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    void promoteDueLocked(SteadyTime now);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> delayed_;
    std::uint64_t nextSequence_ = 0;
    bool closed_ = false;
    std::function<void()> wakeHook_;
};

}  // namespace krv
