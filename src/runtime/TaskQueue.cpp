#include "runtime/TaskQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

namespace krv {

namespace {
std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

// Sleeps while `word` still holds `seen`, until `deadline` (steady_clock is CLOCK_MONOTONIC, the
// clock FUTEX_WAIT_BITSET measures absolute times on) or a wake. Spurious returns are fine.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, const std::optional<SteadyTime>& deadline) {
    timespec at{};
    if (deadline) {
        const auto since = deadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        if (at.tv_sec < 0) at = timespec{};
    }
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, deadline ? &at : nullptr,
              nullptr, FUTEX_BITSET_MATCH_ANY);
}
}  // namespace

bool TaskQueue::noteWorkLocked() {
    if (!consumerWaiting_) return false;
    consumerWaiting_ = false;
    wakeWord_.fetch_add(1, std::memory_order_release);
    return true;
}

void TaskQueue::wakeConsumer() { ::syscall(SYS_futex, futexWord(wakeWord_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0); }

bool TaskQueue::push(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ready_.push_back(std::move(task));
        wake = noteWorkLocked();
    }
    if (wake) wakeConsumer();
    if (wakeHook_) wakeHook_();
    return true;
}

bool TaskQueue::pushAt(SteadyTime due, Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        delayed_.push(Entry{due, nextSequence_++, std::make_shared<Task>(std::move(task))});
        wake = noteWorkLocked();
    }
    if (wake) wakeConsumer();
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
    // Only the consumer reads or moves an entry's deadline, so this needs no lock. The next fire is on
    // the original grid and after the task has returned: a late or long fire skips the ones it
    // missed instead of bunching up (and a runReady that drains the queue comes to an end).
    Repeating& entry = *repeating_;
    const auto now = std::chrono::steady_clock::now();
    entry.due += entry.interval;
    if (entry.due <= now) entry.due += ((now - entry.due) / entry.interval + 1) * entry.interval;
}

TaskQueue::~TaskQueue() = default;

bool TaskQueue::addRepeating(std::shared_ptr<std::atomic<bool>> alive, SteadyTime firstDue,
                             std::chrono::nanoseconds interval, Task task) {
    // A zero interval would be due at every look and keep the consumer spinning.
    interval = std::max(interval, std::chrono::nanoseconds(1));
    auto entry = std::make_unique<Repeating>(Repeating{std::move(alive), std::move(task), interval, firstDue});
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        repeating_.push_back(std::move(entry));
        wake = noteWorkLocked();
    }
    if (wake) wakeConsumer();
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
    promoteDueLocked(now);
    // A due entry and the ready list take turns, so neither a flood of posts nor a timer whose task
    // outlasts its period can starve the other.
    if (due != nullptr && (ready_.empty() || !lastWasRepeating_)) {
        lastWasRepeating_ = true;
        return Next(due);  // its deadline moves on once it has run
    }
    if (ready_.empty()) return Next();
    lastWasRepeating_ = false;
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
        const auto deadline = nextDeadlineLocked();
        const std::uint32_t seen = wakeWord_.load(std::memory_order_acquire);
        consumerWaiting_ = true;
        lock.unlock();
        futexWait(wakeWord_, seen, deadline);
        lock.lock();
        consumerWaiting_ = false;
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
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        droppedReady.swap(ready_);
        droppedDelayed.swap(delayed_);
        wake = noteWorkLocked();
    }
    // The dropped tasks are destroyed here, outside the lock: their captures may post again.
    if (wake) wakeConsumer();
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
