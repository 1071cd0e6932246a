/*
 * Checks that QtMainLoopDriver runs a MainLoop's tasks from Qt's event loop on the GUI thread.
 * Each test posts work, often from a worker thread, then spins Qt events until a flag or count
 * changes. While a driver exists no test runs the loop itself, so a task that ran must have come
 * through the driver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/QtMainLoopDriver.h"
#include "app/QtTestSupport.h"
#include "runtime/MainLoop.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

class MainLoopDriverTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
    MainLoop loop;
};

TEST_F(MainLoopDriverTest, PostsFromAnotherThreadRunOnTheGuiThreadInOrder) {
    QtMainLoopDriver driver(loop);
    const auto gui = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> offThread{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            loop.post([&, i] {
                if (std::this_thread::get_id() != gui) offThread = true;
                order.push_back(i);
            });
        }
    });
    // Joining first means all 50 tasks are posted before any events are spun here. The plain
    // vector needs no lock as long as the tasks stay on this thread.
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 50; }));
    EXPECT_FALSE(offThread.load());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(MainLoopDriverTest, TasksPostedBeforeTheDriverExistsStillRun) {
    bool ran = false;
    loop.post([&] { ran = true; });
    QtMainLoopDriver driver(loop);
    EXPECT_TRUE(spinUntil([&] { return ran; }));
}

// Nothing else wakes Qt here: only the driver's deadline timer can run the delayed task.
TEST_F(MainLoopDriverTest, ADelayedTaskRunsWhenDueAndNotBefore) {
    QtMainLoopDriver driver(loop);
    const auto posted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt{};
    loop.postDelayed(0.08, [&] { ranAt = std::chrono::steady_clock::now(); });
    ASSERT_TRUE(spinUntil([&] { return ranAt != std::chrono::steady_clock::time_point{}; }));
    EXPECT_GE(ranAt - posted, 80ms);
}

TEST_F(MainLoopDriverTest, ARepeatingTimerKeepsFiringUntilCancelled) {
    QtMainLoopDriver driver(loop);
    int fires = 0;
    RepeatingTimer timer = loop.startRepeating(0.01, [&] { ++fires; });
    ASSERT_TRUE(spinUntil([&] { return fires >= 5; }));
    timer.cancel();
    const int atCancel = fires;
    // The condition is never true, so this spins for the full 60 ms, about six periods of the 10
    // ms timer, in which a surviving timer would show.
    spinUntil([] { return false; }, 60ms);
    EXPECT_EQ(fires, atCancel);
}

TEST_F(MainLoopDriverTest, ABlockingHopFromAWorkerGetsTheGuiThreadsAnswer) {
    QtMainLoopDriver driver(loop);
    const auto gui = std::this_thread::get_id();
    std::optional<bool> answer;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = loop.blockingHop([&] { return std::this_thread::get_id() == gui; });
        done = true;
    });
    // Spinning must come before the join: the worker waits for this thread to run its question.
    // The answer itself is read only after the join.
    const bool finished = spinUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

TEST_F(MainLoopDriverTest, PostsAfterTheDriverIsGoneAreHarmless) {
    {
        QtMainLoopDriver driver(loop);
    }
    bool ran = false;
    std::thread worker([&] { loop.post([&] { ran = true; }); });
    worker.join();
    // Gives Qt a chance to run the task, so that its not having run means something.
    settle();
    EXPECT_FALSE(ran);
    loop.runReady();  // the task waits for whoever drives the loop next
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace krv::test
