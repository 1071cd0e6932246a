#include "runtime/TaskQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace krv {

namespace {
std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

// Sleeps while `word` still holds `seen`, until `deadline` (steady_clock is CLOCK_MONOTONIC, the
// clock FUTEX_WAIT_BITSET measures absolute times on) or a wake. Spurious returns are fine.
// True when it returned because the deadline passed.
bool futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, const std::optional<SteadyTime>& deadline) {
    timespec at{};
    if (deadline) {
        const auto since = deadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        if (at.tv_sec < 0) at = timespec{};
    }
    return ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, deadline ? &at : nullptr,
                     nullptr, FUTEX_BITSET_MATCH_ANY) == -1 &&
           errno == ETIMEDOUT;
}

void noteEarliest(std::optional<SteadyTime>& earliest, SteadyTime due) {
    if (!earliest || due < *earliest) earliest = due;
}

constexpr std::uint32_t sleepingBit = 1;
constexpr std::uint32_t oneChange = 2;
}  // namespace

bool TaskQueue::noteWorkLocked() {
    std::uint32_t seen = signal_.load(std::memory_order_relaxed);
    while (!signal_.compare_exchange_weak(seen, (seen + oneChange) & ~sleepingBit, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
    return (seen & sleepingBit) != 0;
}

void TaskQueue::wakeConsumer() { ::syscall(SYS_futex, futexWord(signal_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0); }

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
        addedRepeating_.push_back(std::move(entry));
        wake = noteWorkLocked();
    }
    if (wake) wakeConsumer();
    if (wakeHook_) wakeHook_();
    return true;
}

TaskQueue::Repeating* TaskQueue::scanRepeating(SteadyTime now) {
    if (handedOut_ != nullptr) {
        // Read after the task has returned, and kept on the original grid: a late or long fire skips
        // the ones it missed instead of bunching up (and a runReady that drains the queue comes to an end).
        Repeating& entry = *handedOut_;
        handedOut_ = nullptr;
        entry.due += entry.interval;
        if (entry.due <= now) entry.due += ((now - entry.due) / entry.interval + 1) * entry.interval;
    }
    for (;;) {
        soonest_ = nullptr;
        bool cancelled = false;
        for (const auto& owned : repeating_) {
            Repeating& entry = *owned;
            if (!entry.alive->load()) {
                cancelled = true;
                continue;
            }
            if (soonest_ == nullptr || entry.due < soonest_->due) soonest_ = &entry;
        }
        if (!cancelled) break;
        // Rare: scanned again afterwards, as the retiring may have taken the entry just chosen.
        retireCancelled();
    }
    return soonest_ != nullptr && soonest_->due <= now ? soonest_ : nullptr;
}

void TaskQueue::retireCancelled() {
    RepeatingList cancelled;
    for (auto& entry : repeating_) {
        if (!entry->alive->load()) cancelled.push_back(std::move(entry));
    }
    std::erase(repeating_, nullptr);
    // Destroyed here, with no lock held: the tasks' captures may post as they go.
}

bool TaskQueue::syncLocked(SteadyTime now, Repeating*& due, Task& task, RepeatingList& retired) {
    // Producers change the word only under this lock, so what is read here matches what is seen below.
    seenSignal_ = signal_.load(std::memory_order_relaxed) & ~sleepingBit;
    if (closed_) {
        closedSeen_ = true;
        soonest_ = nullptr;
        retired.swap(repeating_);
        return false;
    }
    for (auto& added : addedRepeating_) {
        if (soonest_ == nullptr || added->due < soonest_->due) soonest_ = added.get();
        if (added->due <= now && (due == nullptr || added->due < due->due)) due = added.get();
        repeating_.push_back(std::move(added));
    }
    addedRepeating_.clear();
    promoteDueLocked(now);
    // A due entry and the ready list take turns, so neither a flood of posts nor a timer whose task
    // outlasts its period can starve the other.
    if ((due == nullptr || lastWasRepeating_) && !ready_.empty()) {
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    readyLeft_ = !ready_.empty();
    earliestDelayed_.reset();
    if (!delayed_.empty()) earliestDelayed_ = delayed_.top().due;
    return true;
}

TaskQueue::Next TaskQueue::look(SteadyTime now) {
    if (closedSeen_) return Next();
    Repeating* due = scanRepeating(now);
    // Nothing posted since the last look, nothing left ready and no delayed task due: the look needs
    // no lock, so a timer that fires with nothing else going on takes none.
    const bool producersMoved = signal_.load(std::memory_order_acquire) != seenSignal_;
    if (producersMoved || readyLeft_ || (earliestDelayed_ && *earliestDelayed_ <= now)) {
        Task task;
        RepeatingList retired;  // destroyed after the lock is released: captures may post
        bool open = false;
        {
            std::lock_guard lock(mutex_);
            open = syncLocked(now, due, task, retired);
        }
        if (!open) return Next();
        if (task) {
            lastWasRepeating_ = false;
            return Next(std::move(task));
        }
    }
    if (due == nullptr) return Next();
    return handOut(due);
}

TaskQueue::Next TaskQueue::handOut(Repeating* entry) {
    lastWasRepeating_ = true;
    handedOut_ = entry;
    return Next(entry);
}

bool TaskQueue::sleepUntil(const std::optional<SteadyTime>& deadline) {
    std::uint32_t awake = seenSignal_;
    // A producer that changed the queue since the last look makes this fail: look again instead.
    if (!signal_.compare_exchange_strong(awake, awake | sleepingBit, std::memory_order_acq_rel)) return false;
    const bool timedOut = futexWait(signal_, awake | sleepingBit, deadline);
    // Unchanged, sleeping bit and all: no producer came while the consumer slept.
    return signal_.fetch_and(~sleepingBit, std::memory_order_acq_rel) == (awake | sleepingBit) && timedOut;
}

TaskQueue::Next TaskQueue::takeReady() { return look(std::chrono::steady_clock::now()); }

TaskQueue::Next TaskQueue::waitForNext() {
    for (;;) {
        if (auto next = look(std::chrono::steady_clock::now())) return next;
        if (closedSeen_) return Next();
        // The soonest repeating entry owns the deadline unless a delayed task comes as soon.
        const bool timerFirst = soonest_ != nullptr && (!earliestDelayed_ || soonest_->due < *earliestDelayed_);
        std::optional<SteadyTime> deadline = earliestDelayed_;
        if (timerFirst) deadline = soonest_->due;
        // The kernel saw the deadline pass and nothing was posted meanwhile: the entry that owns it is
        // due, and what else may have come due since is found by the look after it has run.
        if (sleepUntil(deadline) && timerFirst) return handOut(soonest_);
    }
}

std::optional<SteadyTime> TaskQueue::nextDeadline() {
    std::optional<SteadyTime> earliest;
    for (const auto& entry : repeating_) {
        if (entry->alive->load()) noteEarliest(earliest, entry->due);
    }
    std::lock_guard lock(mutex_);
    if (!delayed_.empty()) noteEarliest(earliest, delayed_.top().due);
    for (const auto& entry : addedRepeating_) {
        if (entry->alive->load()) noteEarliest(earliest, entry->due);
    }
    return earliest;
}

void TaskQueue::close() {
    std::deque<Task> droppedReady;
    decltype(delayed_) droppedDelayed;
    RepeatingList droppedAdded;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        droppedReady.swap(ready_);
        droppedDelayed.swap(delayed_);
        droppedAdded.swap(addedRepeating_);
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
