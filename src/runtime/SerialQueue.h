// A labelled serial work queue: one worker thread, tasks run one at a time in FIFO order.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "runtime/TaskQueue.h"
#include "runtime/TaskRunner.h"

namespace krv {

class SerialQueue final : public TaskRunner {
public:
    explicit SerialQueue(std::string label);
    // Drops the tasks not yet started, waits for the running one, joins the worker.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task) override;
    void postDelayed(Seconds delay, Task task) override;
    bool runsTasksOnCurrentThread() const override;

    const std::string& label() const { return label_; }

    // Stops taking tasks and joins the worker; idempotent.
    void shutdown();

private:
    std::string label_;
    std::shared_ptr<TaskQueue> queue_;  // shared with the worker, which may outlive this object
    std::thread worker_;
};

}  // namespace krv
