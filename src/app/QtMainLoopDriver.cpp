/*
 * Turns wake-ups from the loop into queued drain calls on the GUI thread, and the loop's next
 * deadline into a timer that calls drain again. The hook left in the loop holds only a weak
 * reference to the shared wake state, so it may outlive the driver, whereas the loop must exist
 * for as long as drain can run.
 */
#include "app/QtMainLoopDriver.h"

#include <algorithm>
#include <chrono>

#include "runtime/MainLoop.h"

namespace krv {

QtMainLoopDriver::QtMainLoopDriver(MainLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), target_(std::make_shared<WakeTarget>()) {
    target_->driver = this;
    target_->guiThread = std::this_thread::get_id();
    loop_.bindToCurrentThread();
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &QtMainLoopDriver::drain);

    std::weak_ptr<WakeTarget> weak = target_;
    loop_.setWakeHook([weak] {
        auto target = weak.lock();
        if (!target) return;
        if (target->draining.load() && std::this_thread::get_id() == target->guiThread) return;
        if (target->drainQueued.exchange(true)) return;  // one queued drain serves many posts
        std::lock_guard lock(target->lock);
        if (target->driver) {
            QMetaObject::invokeMethod(target->driver, &QtMainLoopDriver::drain, Qt::QueuedConnection);
        }
    });
    // Tasks posted before the driver existed.
    target_->drainQueued.store(true);
    QMetaObject::invokeMethod(this, &QtMainLoopDriver::drain, Qt::QueuedConnection);
}

QtMainLoopDriver::~QtMainLoopDriver() {
    // Waits for a hook that is just queuing a drain on another thread; later hooks find a null
    // driver.
    std::lock_guard lock(target_->lock);
    target_->driver = nullptr;
}

void QtMainLoopDriver::drain() {
    // Cleared before running, so a post made while the tasks run queues the next drain.
    target_->drainQueued.store(false);
    target_->draining.store(true);
    const auto next = loop_.runReady();
    target_->draining.store(false);
    if (!next) {
        deadline_.stop();
        return;
    }
    // Rounding up keeps the timer from firing before the deadline: 2.3 ms left becomes 3. An
    // overdue task gives 0, and a wait capped at one day just drains and arms again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    deadline_.start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 24 * 3600 * 1000)));
}

}  // namespace krv
