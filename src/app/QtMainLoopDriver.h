// Drives the model's main loop from Qt's event loop, so both run on the process's main thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace krv {

class MainLoop;

// Binds the loop to the calling (GUI) thread. A post from any thread queues one drain on the GUI
// thread; after each drain a single-shot timer waits for the loop's next delayed deadline.
class QtMainLoopDriver final : public QObject {
    Q_OBJECT
public:
    explicit QtMainLoopDriver(MainLoop& loop, QObject* parent = nullptr);
    ~QtMainLoopDriver() override;
    QtMainLoopDriver(const QtMainLoopDriver&) = delete;
    QtMainLoopDriver& operator=(const QtMainLoopDriver&) = delete;

    // Runs whatever is ready now and re-arms the deadline timer. GUI thread.
    void drain();

private:
    // What the wake hook reaches; cleared under its lock when the driver goes, so a post racing
    // the destructor never touches a deleted object.
    struct WakeTarget {
        std::mutex lock;
        QtMainLoopDriver* driver = nullptr;
        std::atomic<bool> drainQueued{false};
        // A post the GUI thread makes while draining is picked up by that same drain, so it needs no
        // wake-up of its own.
        std::atomic<bool> draining{false};
        std::thread::id guiThread;
    };

    MainLoop& loop_;
    std::shared_ptr<WakeTarget> target_;
    QTimer deadline_;
};

}  // namespace krv
