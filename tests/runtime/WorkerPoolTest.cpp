#include "runtime/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace krv {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, ASleepingJobDoesNotHoldBackAShortOne) {
    WorkerPool pool(4);
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    pool.post([releaseFuture] { releaseFuture.wait_for(5s); });
    std::promise<void> shortDone;
    pool.post([&] { shortDone.set_value(); });
    EXPECT_EQ(shortDone.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
}

TEST(WorkerPool, DelayedWorkRunsOnAWorkerAfterItsDelay) {
    WorkerPool pool;
    // Taken before posting, so the measured time covers the whole delay: 0.04 s must show as at
    // least 40 ms.
    const auto start = std::chrono::steady_clock::now();
    std::promise<std::pair<bool, std::chrono::steady_clock::duration>> result;
    pool.postDelayed(0.04, [&] {
        result.set_value({pool.runsTasksOnCurrentThread(), std::chrono::steady_clock::now() - start});
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [onWorker, elapsed] = future.get();
    EXPECT_TRUE(onWorker);
    EXPECT_GE(elapsed, 40ms);
    EXPECT_FALSE(pool.runsTasksOnCurrentThread());
}

TEST(WorkerPool, ShutdownDropsPendingDelayedWork) {
    // Outlives the pool, because the job refers to it. The pool's block ends long before the 10 s
    // are up.
    std::atomic<int> ran{0};
    {
        WorkerPool pool;
        pool.postDelayed(10.0, [&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 0);
}

// As with a serial queue: a task that holds the pool's last owner destroys the pool on its own
// worker, which must not touch the pool again (the address sanitizer build sees it if it does).
TEST(WorkerPool, ATaskHoldingTheLastOwnerOfItsPoolEndsItCleanly) {
    std::promise<void> poolGone;
    {
        std::shared_ptr<WorkerPool> pool(new WorkerPool(2), [&poolGone](WorkerPool* p) {
            delete p;
            poolGone.set_value();
        });
        pool->post([pool] { std::this_thread::sleep_for(20ms); });
    }
    ASSERT_EQ(poolGone.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace krv
