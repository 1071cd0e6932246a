#include "runtime/SerialQueue.h"

#include <pthread.h>

namespace krv {

namespace {
void nameThisThread(const std::string& label) {
    // Linux limits thread names to 15 characters; keep the distinctive end of the label.
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    pthread_setname_np(pthread_self(), name.c_str());
}
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), queue_(std::make_shared<TaskQueue>()) {
    // The worker holds the queue, not `this`: a task that drops the last owner of this SerialQueue
    // destroys it on the worker thread, which then finds its queue closed and ends.
    worker_ = std::thread([queue = queue_, label = label_] {
        nameThisThread(label);
        while (auto next = queue->waitForNext()) next();
    });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::shutdown() {
    queue_->close();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();  // a task of this queue owned it; the worker ends at the closed queue
        } else {
            worker_.join();
        }
    }
}

void SerialQueue::post(Task task) { queue_->push(std::move(task)); }

void SerialQueue::postDelayed(Seconds delay, Task task) {
    if (delay < 0) delay = 0;
    queue_->pushAt(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
                  std::move(task));
}

bool SerialQueue::runsTasksOnCurrentThread() const { return worker_.get_id() == std::this_thread::get_id(); }

}  // namespace krv
