#include "app/SignalWatcher.h"

#include <pthread.h>
#include <signal.h>

namespace krv {

namespace {
sigset_t shutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

SignalWatcher::SignalWatcher() {
    sigset_t set = shutdownSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::~SignalWatcher() {
    if (!waiter_.joinable()) return;
    // Wake the waiter with a signal of its own so the thread can be joined; that signal is no
    // request to quit, and what onSignal reaches may be gone by now.
    stopping_.store(true);
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
}

void SignalWatcher::watch(std::function<void()> onSignal) {
    waiter_ = std::thread([this, onSignal = std::move(onSignal)] {
        sigset_t set = shutdownSignals();
        int received = 0;
        if (sigwait(&set, &received) == 0 && !stopping_.load() && onSignal) onSignal();
    });
}

}  // namespace krv
