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
    // The earliest deadline among delayed tasks and repeating entries, if any. Consumer only.
    std::optional<SteadyTime> nextDeadline();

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
    using RepeatingList = std::vector<std::unique_ptr<Repeating>>;

    // One look by the consumer at `now`: what to run, or nothing. Takes the lock only when a producer
    // has changed the queue since the last look or something the consumer knows of waits under it.
    Next look(SteadyTime now);
    // The lock-free part of a look: moves the deadline of the entry handed out last, drops cancelled
    // entries and finds the soonest entry; returns it when it is due. Consumer only.
    Repeating* scanRepeating(SteadyTime now);
    [[gnu::cold, gnu::noinline]] void retireCancelled();
    Next handOut(Repeating* entry);
    // The locked part of a look: adopts added entries (one may become `due`), notes what producers
    // changed and takes the oldest ready task into `task` when it is its turn. False when the queue is
    // closed. `retired` is destroyed by the caller, unlocked.
    bool syncLocked(SteadyTime now, Repeating*& due, Task& task, RepeatingList& retired);
    void promoteDueLocked(SteadyTime now);
    // Sleeps until `deadline` or a producer's change; returns at once when one came after the last look.
    // True when the deadline passed with no change at all.
    bool sleepUntil(const std::optional<SteadyTime>& deadline);

    // Caller holds the lock: marks a change for the consumer; true when it sleeps and needs a futex wake.
    bool noteWorkLocked();
    void wakeConsumer();

    mutable std::mutex mutex_;
    // The consumer sleeps on this word with a futex. Producers add 2 under the lock for every change,
    // so a consumer that finds it as it was at its last look knows without the lock that nothing was
    // posted (it would take 2^31 changes during one task to come round again); bit 0 is set by the
    // consumer while it sleeps, and cleared by the first producer to wake it.
    std::atomic<std::uint32_t> signal_{0};
    std::deque<Task> ready_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> delayed_;
    RepeatingList addedRepeating_;  // added by producers, adopted by the consumer's next look
    std::uint64_t nextSequence_ = 0;
    bool closed_ = false;
    std::function<void()> wakeHook_;

    // The consumer's own state, touched by it alone (no lock).
    // Only the consumer removes entries, so a pointer it took stays valid while it runs the task.
    RepeatingList repeating_;
    Repeating* handedOut_ = nullptr;  // its deadline moves on at the next look, after it has run
    Repeating* soonest_ = nullptr;  // the live entry with the earliest deadline, as of the last look
    // What the consumer saw at its last locked look.
    std::uint32_t seenSignal_ = 0;
    bool readyLeft_ = false;
    std::optional<SteadyTime> earliestDelayed_;
    bool closedSeen_ = false;
    bool lastWasRepeating_ = false;  // what the last look handed out, for the turns
};

}  // namespace krv
