#include "runtime/TaskQueue.h"

namespace krv {

bool TaskQueue::push(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
    if (wakeHook_) wakeHook_();
    return true;
}

bool TaskQueue::pushAt(SteadyTime due, Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        delayed_.push(Entry{due, nextSequence_++, std::make_shared<Task>(std::move(task))});
    }
    wake_.notify_one();
    if (wakeHook_) wakeHook_();
    return true;
}

void TaskQueue::promoteDueLocked(SteadyTime now) {
    while (!delayed_.empty() && delayed_.top().due <= now) {
        ready_.push_back(std::move(*delayed_.top().task));
        delayed_.pop();
    }
}

std::optional<Task> TaskQueue::takeReady() {
    std::lock_guard lock(mutex_);
    promoteDueLocked(std::chrono::steady_clock::now());
    if (ready_.empty()) return std::nullopt;
    Task task = std::move(ready_.front());
    ready_.pop_front();
    return task;
}

std::optional<Task> TaskQueue::waitForNext() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_) return std::nullopt;
        promoteDueLocked(std::chrono::steady_clock::now());
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            return task;
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            // A copy: close() may free the heap while this thread waits.
            const SteadyTime due = delayed_.top().due;
            wake_.wait_until(lock, due);
        }
    }
}

std::optional<SteadyTime> TaskQueue::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (delayed_.empty()) return std::nullopt;
    return delayed_.top().due;
}

void TaskQueue::close() {
    std::deque<Task> droppedReady;
    decltype(delayed_) droppedDelayed;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        droppedReady.swap(ready_);
        droppedDelayed.swap(delayed_);
    }
    // The dropped tasks are destroyed here, outside the lock: their captures may post again.
    wake_.notify_all();
}

bool TaskQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void TaskQueue::setWakeHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    wakeHook_ = std::move(hook);
}

}  // namespace krv
