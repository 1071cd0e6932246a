// Background work: a pool that grows while its workers sleep, like the system's global queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "runtime/TaskQueue.h"
#include "runtime/TaskRunner.h"

namespace krv {

// Bank-tracking workers sleep between presses for seconds at a time, so a fixed-size pool could
// starve a short job behind them: a task that finds every worker busy gets a new one, up to a cap.
class WorkerPool final : public TaskRunner {
public:
    explicit WorkerPool(std::size_t maxWorkers = 32);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Task task) override;
    void postDelayed(Seconds delay, Task task) override;
    bool runsTasksOnCurrentThread() const override;

    // Drops pending work, waits for running tasks, joins every thread; idempotent.
    void shutdown();

private:
    // What the workers share with the pool. A worker holds it, not the pool: a task that drops the
    // pool's last owner destroys the pool on that worker, which then finds the pool stopping here.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> pending;
        std::size_t idle = 0;
        bool stopping = false;
    };
    static void workerLoop(State& state);

    const std::size_t maxWorkers_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> workers_;                // guarded by state_->mutex
    std::unordered_set<std::thread::id> workerIds_;  // guarded by state_->mutex

    // Delayed tasks wait here and are handed to the pool when due.
    TaskQueue timers_;
    std::thread timerThread_;
};

}  // namespace krv
