#include "runtime/MainLoop.h"

#include <cstdio>
#include <cstdlib>

namespace krv {

namespace {
std::chrono::nanoseconds toDuration(Seconds seconds) {
    if (seconds < 0) seconds = 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}
}  // namespace

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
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
    while (auto task = queue_.waitForNext()) (*task)();
}

void MainLoop::quit() { queue_.close(); }

std::optional<SteadyTime> MainLoop::runReady() {
    assertCurrent("MainLoop::runReady");
    while (auto task = queue_.takeReady()) (*task)();
    return queue_.nextDeadline();
}

RepeatingTimer MainLoop::startRepeating(Seconds interval, Task task) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    const auto period = toDuration(interval);
    armTimer(alive, std::chrono::steady_clock::now() + period, period, std::make_shared<Task>(std::move(task)));
    return RepeatingTimer(alive);
}

void MainLoop::armTimer(std::shared_ptr<std::atomic<bool>> alive, SteadyTime due, std::chrono::nanoseconds interval,
                        std::shared_ptr<Task> task) {
    queue_.pushAt(due, [this, alive, due, interval, task] {
        if (!alive->load()) return;
        (*task)();
        if (!alive->load()) return;
        // Fire on the original grid; a late tick skips the fires it missed instead of bunching up.
        auto next = due + interval;
        const auto now = std::chrono::steady_clock::now();
        if (next <= now && interval.count() > 0) next += ((now - next) / interval + 1) * interval;
        armTimer(alive, next, interval, task);
    });
}

void MainLoop::assertCurrent(const char* what) const {
    if (!runsTasksOnCurrentThread()) {
        std::fprintf(stderr, "fatal: %s called off the main loop's thread\n", what);
        std::abort();
    }
}

}  // namespace krv
