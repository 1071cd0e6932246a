// The ready list and delayed-task heap shared by the main loop and the serial queues.
#pragma once

#include <atomic>
#include <chrono>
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
    // A repeating entry stays in the queue for its whole life: firing it moves its deadline and
    // allocates nothing, so a 60 Hz timer costs no heap traffic and no wake-up of its own.
    struct Repeating {
        std::shared_ptr<std::atomic<bool>> alive;
        Task task;
        std::chrono::nanoseconds interval;
        SteadyTime due;
    };

    // What the consumer runs next: a one-shot task, or a repeating entry run in place.
    class Next {
    public:
        Next() = default;
        explicit Next(Task task) : task_(std::move(task)) {}
        explicit Next(Repeating* repeating) : repeating_(repeating) {}
        explicit operator bool() const { return repeating_ != nullptr || static_cast<bool>(task_); }
        void operator()();
        // The one-shot task, for a consumer that hands tasks on instead of running them.
        Task takeTask() { return std::move(task_); }

    private:
        Task task_;
        Repeating* repeating_ = nullptr;
    };

    ~TaskQueue();

    // Returns false once the queue is closed: the task is dropped.
    bool push(Task task);
    bool pushAt(SteadyTime due, Task task);

    // Moves every delayed task that is due onto the ready list, then returns the oldest
    // ready task, or nothing. Never blocks.
    // A due repeating entry and the ready list take turns.
    Next takeReady();
    // Blocks until a task is ready or the queue is closed (then returns nothing).
    Next waitForNext();
    // Adds an entry that fires every `interval` from `firstDue` until `alive` turns false.
    // The entry's task runs on the consumer, outside the lock.
    bool addRepeating(std::shared_ptr<std::atomic<bool>> alive, SteadyTime firstDue, std::chrono::nanoseconds interval,
                      Task task);
    // The earliest deadline among delayed tasks and repeating entries, if any.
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
    // Takes a due repeating entry (moving its deadline on) or the oldest ready task. Consumer only.
    Next takeLocked(SteadyTime now, std::vector<std::unique_ptr<Repeating>>& retired);
    std::optional<SteadyTime> nextDeadlineLocked() const;

    // Wakes the consumer if it sleeps (called under the lock); returns whether a futex wake is due.
    bool noteWorkLocked();
    void wakeConsumer();

    mutable std::mutex mutex_;
    // The consumer sleeps on this word with a futex: cheaper per wake than a condition variable,
    // which matters for a loop that wakes 60 times a second. Bumped only while the consumer waits.
    std::atomic<std::uint32_t> wakeWord_{0};
    bool consumerWaiting_ = false;
    bool lastWasRepeating_ = false;  // what takeLocked handed out last, for the turns
    std::deque<Task> ready_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> delayed_;
    // Only the consumer removes entries, so a pointer it took stays valid while it runs the task.
    std::vector<std::unique_ptr<Repeating>> repeating_;
    std::uint64_t nextSequence_ = 0;
    bool closed_ = false;
    std::function<void()> wakeHook_;
};

}  // namespace krv
