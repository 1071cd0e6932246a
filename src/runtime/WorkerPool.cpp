/*
 * Runs posted tasks on threads started on demand. Delayed tasks wait in a timer queue whose own
 * thread passes each to `post` when due, so both kinds end in one pending list.
 */
#include "runtime/WorkerPool.h"

namespace krv {

WorkerPool::WorkerPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers) {
    timerThread_ = std::thread([this] {
        while (auto next = timers_.waitForNext()) post(next.takeTask());
    });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
    timers_.close();
    // Joined before the lock is taken, as the timer thread may be inside `post`, which needs the
    // same mutex.
    if (timerThread_.joinable()) timerThread_.join();
    std::vector<std::thread> workers;
    std::deque<Task> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->pending);
        // Taken out so the joins run unlocked: a worker needs the mutex to see `stopping` and
        // return.
        workers.swap(workers_);
    }
    dropped.clear();  // their captures are destroyed outside the lock
    state_->wake.notify_all();
    for (auto& worker : workers) {
        // A task may shut the pool down from its own worker, which cannot join itself; the `state`
        // its lambda holds outlives the pool.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void WorkerPool::post(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->pending.push_back(std::move(task));
        // One idle worker and two pending tasks give 1 < 2, so another starts.
        if (state_->idle < state_->pending.size() && workers_.size() < maxWorkers_) {
            workers_.emplace_back([state = state_] { workerLoop(*state); });
            workerIds_.insert(workers_.back().get_id());
        }
    }
    state_->wake.notify_one();
}

void WorkerPool::postDelayed(Seconds delay, Task task) {
    if (delay < 0) delay = 0;
    timers_.pushAt(std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
                   std::move(task));
}

bool WorkerPool::runsTasksOnCurrentThread() const {
    std::lock_guard lock(state_->mutex);
    return workerIds_.count(std::this_thread::get_id()) != 0;
}

void WorkerPool::workerLoop(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        ++state.idle;
        state.wake.wait(lock, [&state] { return state.stopping || !state.pending.empty(); });
        // Lowered only with the lock held again, so `post` still counts a woken worker against the
        // task it has yet to take.
        --state.idle;
        if (state.stopping) return;
        Task task = std::move(state.pending.front());
        state.pending.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // destroy captures outside the lock
        lock.lock();
    }
}

}  // namespace krv
