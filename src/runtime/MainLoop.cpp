/*
 * Runs queued tasks one after another on the owner thread, either blocking in run() or in passes
 * of runReady() driven from outside. Posting only pushes to the queue, while both ways of running
 * abort on any other thread. Closing the queue is how quit() ends the loop.
 */
#include "runtime/MainLoop.h"

#include <cstdio>
#include <cstdlib>

namespace krv {

namespace {
std::chrono::nanoseconds toDuration(Seconds seconds) {
    // A negative delay counts as none, so the task is due at once.
    if (seconds < 0) seconds = 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}
}  // namespace

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
        // The timer held so far is cancelled before its flag is replaced; otherwise nothing could
        // stop it any more.
        cancel();
        alive_ = std::move(other.alive_);
    }
    return *this;
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    if (alive_) alive_->store(false);
    alive_.reset();
}

bool RepeatingTimer::active() const { return alive_ && alive_->load(); }

MainLoop::MainLoop() : owner_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() { queue_.close(); }

void MainLoop::post(Task task) { queue_.push(std::move(task)); }

void MainLoop::postDelayed(Seconds delay, Task task) {
    queue_.pushAt(std::chrono::steady_clock::now() + toDuration(delay), std::move(task));
}

bool MainLoop::runsTasksOnCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

void MainLoop::bindToCurrentThread() { owner_.store(std::this_thread::get_id()); }

void MainLoop::run() {
    assertCurrent("MainLoop::run");
    while (auto next = queue_.waitForNext()) next();
}

void MainLoop::quit() { queue_.close(); }

// The returned deadline tells the caller when to come back.
std::optional<SteadyTime> MainLoop::runReady() {
    assertCurrent("MainLoop::runReady");
    while (auto next = queue_.takeReady()) next();
    return queue_.nextDeadline();
}

// The first run is due one interval from now. Keep the returned timer: its destructor clears the
// flag given to the queue here.
RepeatingTimer MainLoop::startRepeating(Seconds interval, Task task) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    const auto period = toDuration(interval);
    queue_.addRepeating(alive, std::chrono::steady_clock::now() + period, period, std::move(task));
    return RepeatingTimer(alive);
}

void MainLoop::assertCurrent(const char* what) const {
    if (!runsTasksOnCurrentThread()) {
        std::fprintf(stderr, "fatal: %s called off the main loop's thread\n", what);
        std::abort();
    }
}

}  // namespace krv
