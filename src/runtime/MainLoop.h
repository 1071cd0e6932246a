// The main loop: the one thread that owns model state. It never waits for another thread.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "runtime/TaskQueue.h"
#include "runtime/TaskRunner.h"

namespace krv {

class MainLoop;

// A repeating timer on the main loop. Stops when cancelled or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(RepeatingTimer&&) noexcept = default;
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    ~RepeatingTimer();

    void cancel();
    bool active() const;

private:
    friend class MainLoop;
    explicit RepeatingTimer(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<std::atomic<bool>> alive_;
};

class MainLoop final : public TaskRunner {
public:
    // The thread that constructs the loop is its main thread until `bindToCurrentThread`.
    MainLoop();
    ~MainLoop() override;

    void post(Task task) override;
    void postDelayed(Seconds delay, Task task) override;
    bool runsTasksOnCurrentThread() const override;

    // Makes the calling thread the loop's thread (for a loop driven by a foreign event loop
    // or a test that runs it on another thread).
    void bindToCurrentThread();

    // Runs tasks on the calling thread until `quit`. Headless mode runs this on the process's main thread.
    void run();
    // Ends `run` and refuses later posts; pending tasks are dropped. Any thread.
    void quit();
    bool quitting() const { return queue_.closed(); }

    // Runs every task that is ready now (tasks they post are run too), then returns.
    // For foreign event loops and tests. Returns the next delayed deadline, if any.
    std::optional<SteadyTime> runReady();

    // Fires `task` on this loop every `interval` seconds until the timer is cancelled.
    [[nodiscard]] RepeatingTimer startRepeating(Seconds interval, Task task);

    // For foreign event loops: called from any thread whenever a task is posted.
    void setWakeHook(std::function<void()> hook) { queue_.setWakeHook(std::move(hook)); }

    // Aborts with `what` when the caller is not on the loop's thread: turns "only the main
    // thread touches this" into a check.
    void assertCurrent(const char* what) const;

    // Runs `fn` on the loop and waits for its result; runs it inline when already there.
    // Returns nothing when the loop is quitting and will never run it.
    template <class F>
    auto blockingHop(F&& fn) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool,
                                                                 std::invoke_result_t<F>>>;

private:
    TaskQueue queue_;
    std::atomic<std::thread::id> owner_;
};

template <class F>
auto MainLoop::blockingHop(F&& fn)
    -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool, std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    if (runsTasksOnCurrentThread()) {
        if constexpr (std::is_void_v<R>) {
            fn();
            return true;
        } else {
            return fn();
        }
    }
    auto promise = std::make_shared<std::promise<std::conditional_t<std::is_void_v<R>, bool, R>>>();
    auto future = promise->get_future();
    // The task must hold the only reference to the promise, so that dropping it breaks the promise.
    post([promise = std::move(promise), fn = std::forward<F>(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value(true);
        } else {
            promise->set_value(fn());
        }
    });
    // A task dropped by `quit` destroys the promise unfulfilled: that is the "never" answer.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace krv
