// SIGINT and SIGTERM turned into a call on an ordinary thread, so shutdown runs outside signal context.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace krv {

class SignalWatcher {
public:
    // Blocks SIGINT and SIGTERM for the calling thread and every thread created after it:
    // construct it first in main, before any other thread starts.
    SignalWatcher();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Starts waiting; `onSignal` runs once, on the watcher's thread, when either signal arrives.
    void watch(std::function<void()> onSignal);

private:
    std::thread waiter_;
    std::atomic<bool> stopping_{false};
};

}  // namespace krv
