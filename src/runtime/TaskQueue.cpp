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

void TaskQueue::Next::operator()() {
    if (repeating_ == nullptr) {
        task_();
        return;
    }
    // Cancelled after it was taken: the handle's owner may already be gone.
    if (repeating_->alive->load()) repeating_->task();
}

TaskQueue::~TaskQueue() = default;

bool TaskQueue::addRepeating(std::shared_ptr<std::atomic<bool>> alive, SteadyTime firstDue,
                             std::chrono::nanoseconds interval, Task task) {
    auto entry = std::make_unique<Repeating>(Repeating{std::move(alive), std::move(task), interval, firstDue});
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        repeating_.push_back(std::move(entry));
    }
    wake_.notify_one();
    if (wakeHook_) wakeHook_();
    return true;
}

TaskQueue::Next TaskQueue::takeLocked(SteadyTime now, std::vector<std::unique_ptr<Repeating>>& retired) {
    if (closed_) {
        retired.swap(repeating_);
        return Next();
    }
    Repeating* due = nullptr;
    for (auto it = repeating_.begin(); it != repeating_.end();) {
        if (!(*it)->alive->load()) {
            retired.push_back(std::move(*it));
            it = repeating_.erase(it);
            continue;
        }
        if ((*it)->due <= now && (due == nullptr || (*it)->due < due->due)) due = it->get();
        ++it;
    }
    if (due != nullptr) {
        // Fire on the original grid; a late fire skips the ones it missed instead of bunching up.
        due->due += due->interval;
        if (due->due <= now && due->interval.count() > 0) {
            due->due += ((now - due->due) / due->interval + 1) * due->interval;
        }
        return Next(due);
    }
    promoteDueLocked(now);
    if (ready_.empty()) return Next();
    Next next(std::move(ready_.front()));
    ready_.pop_front();
    return next;
}

TaskQueue::Next TaskQueue::takeReady() {
    std::vector<std::unique_ptr<Repeating>> retired;  // destroyed outside the lock: captures may post
    std::lock_guard lock(mutex_);
    return takeLocked(std::chrono::steady_clock::now(), retired);
}

TaskQueue::Next TaskQueue::waitForNext() {
    std::vector<std::unique_ptr<Repeating>> retired;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto next = takeLocked(std::chrono::steady_clock::now(), retired)) return next;
        if (closed_) return Next();
        if (const auto deadline = nextDeadlineLocked()) {
            wake_.wait_until(lock, *deadline);
        } else {
            wake_.wait(lock);
        }
    }
}

std::optional<SteadyTime> TaskQueue::nextDeadlineLocked() const {
    std::optional<SteadyTime> earliest;
    if (!delayed_.empty()) earliest = delayed_.top().due;
    for (const auto& entry : repeating_) {
        if (entry->alive->load() && (!earliest || entry->due < *earliest)) earliest = entry->due;
    }
    return earliest;
}

std::optional<SteadyTime> TaskQueue::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return nextDeadlineLocked();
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
