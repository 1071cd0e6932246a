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

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] {
        nameThisThread(label_);
        while (auto next = queue_.waitForNext()) next();
    });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::shutdown() {
    queue_.close();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();  // the last task of the queue owned it; the thread ends on return
        } else {
            worker_.join();
        }
    }
}

void SerialQueue::post(Task task) { queue_.push(std::move(task)); }

void SerialQueue::postDelayed(Seconds delay, Task task) {
    if (delay < 0) delay = 0;
    queue_.pushAt(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)),
                  std::move(task));
}

bool SerialQueue::runsTasksOnCurrentThread() const { return worker_.get_id() == std::this_thread::get_id(); }

}  // namespace krv
