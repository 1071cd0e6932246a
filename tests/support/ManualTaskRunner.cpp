/*
 * Queues posted tasks under a mutex and runs them on the thread that calls runAll, with the lock
 * released while a task runs so that it can post more.
 */
#include "support/ManualTaskRunner.h"

#include <algorithm>
#include <utility>

namespace krv {

void ManualTaskRunner::postDelayed(Seconds delay, Task task) {
    std::lock_guard lock(mutex_);
    delays_.push_back(delay);
    pending_.push_back({delay, nextSequence_++, std::move(task)});
}

std::vector<Seconds> ManualTaskRunner::delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
}

std::size_t ManualTaskRunner::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::size_t ManualTaskRunner::runAll() {
    std::size_t ran = 0;
    for (;;) {
        // Picked afresh for each task: with delays 2, 1, 1 pending, the earlier 1 runs first, and
        // a 0 it posts runs before the other 1.
        Entry next;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return ran;
            auto first = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
                return a.delay != b.delay ? a.delay < b.delay : a.sequence < b.sequence;
            });
            next = std::move(*first);
            pending_.erase(first);
        }
        running_ = true;
        next.task();
        running_ = false;
        ++ran;
    }
}

void ManualTaskRunner::dropAll() {
    // Outlives the lock below, so captures whose destructors call back into this runner cannot
    // deadlock.
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(pending_);
    }
}

}  // namespace krv
