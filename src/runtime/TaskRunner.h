// The one small task-posting interface that every queue of the receiver implements.
#pragma once

#include <functional>

#include "runtime/Clock.h"

namespace krv {

using Task = std::function<void()>;

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Runs the task later, after the tasks already posted (FIFO for equal deadlines).
    virtual void post(Task task) = 0;
    // Runs the task no earlier than `delay` seconds from now.
    virtual void postDelayed(Seconds delay, Task task) = 0;
    // True on the thread (or one of the threads) that runs this runner's tasks.
    virtual bool runsTasksOnCurrentThread() const = 0;
};

}  // namespace krv
