/*
 * Tasks wait in `pending_`; workers started on demand take them from the front and sleep on
 * `wake_` when it is empty. Delayed tasks wait in `timers_`, from which one extra thread passes
 * each due task to `post`. `mutex_` guards the list, the workers and their counts, while tasks run
 * outside it.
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
    if (timerThread_.joinable()) timerThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.clear();
        // Moved out so the joins happen without the lock: a worker needs `mutex_` to see
        // `stopping_` and return.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void WorkerPool::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        pending_.push_back(std::move(task));
        // Idle workers cover that many queued tasks: with 1 idle, a first post starts none, but a
        // second before it wakes gives 1 < 2 and starts one.
        if (idle_ < pending_.size() && workers_.size() < maxWorkers_) {
            workers_.emplace_back([this] { workerLoop(); });
            // The new worker blocks on `mutex_` first, so its id is listed before it runs a task.
            workerIds_.insert(workers_.back().get_id());
        }
    }
    wake_.notify_one();
}

void WorkerPool::postDelayed(Seconds delay, Task task) {
    if (delay < 0) delay = 0;
    timers_.pushAt(std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
                   std::move(task));
}

bool WorkerPool::runsTasksOnCurrentThread() const {
    auto& self = const_cast<WorkerPool&>(*this);
    std::lock_guard lock(self.mutex_);
    return workerIds_.count(std::this_thread::get_id()) != 0;
}

void WorkerPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        --idle_;
        if (stopping_) return;
        Task task = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // destroy captures outside the lock
        lock.lock();
    }
}

}  // namespace krv
