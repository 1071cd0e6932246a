#include "runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace krv {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksOneAtATimeInPostingOrderOnOneThread) {
    SerialQueue queue("com.larkspan.korvane.test");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::promise<void> finished;
    constexpr int kTasks = 50;
    for (int i = 0; i < kTasks; ++i) {
        queue.post([&, i] {
            const int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            --running;
            // Posting order makes this the last task to run, so its signal means the other 49 have
            // finished, and order and threads can be read without the lock.
            if (i == kTasks - 1) finished.set_value();
        });
    }
    ASSERT_EQ(finished.get_future().wait_for(5s), std::future_status::ready);
    std::vector<int> expected(kTasks);
    for (int i = 0; i < kTasks; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(maxRunning.load(), 1);
    for (auto id : threads) EXPECT_EQ(id, threads.front());
}

TEST(SerialQueue, KnowsItsOwnThread) {
    SerialQueue queue("q");
    EXPECT_FALSE(queue.runsTasksOnCurrentThread());
    std::promise<bool> inside;
    queue.post([&] { inside.set_value(queue.runsTasksOnCurrentThread()); });
    auto future = inside.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_EQ(queue.label(), "q");
}

TEST(SerialQueue, ShutdownDropsTasksNotYetStarted) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("q");
        std::promise<void> started;
        queue.post([&] {
            started.set_value();
            // Keeps the queue's thread busy while the scope ends, so the second task is still
            // waiting when the queue is destroyed.
            std::this_thread::sleep_for(30ms);
            ++ran;
        });
        queue.post([&] { ++ran; });
        // Without this wait the queue could be destroyed before the first task began, and the
        // count could be 0.
        started.get_future().wait();
    }
    // A count of 1 also shows that the destructor let the running task finish.
    EXPECT_EQ(ran.load(), 1);
}

// A task may hold the last owner of its own queue (a model whose queue runs a job that keeps the
// model alive): the queue is then destroyed on its worker thread, which must not touch it again.
// The address sanitizer build sees any read of the freed queue.
TEST(SerialQueue, ATaskHoldingTheLastOwnerOfItsQueueEndsItCleanly) {
    std::promise<void> queueGone;
    {
        std::shared_ptr<SerialQueue> queue(new SerialQueue("q"), [&queueGone](SerialQueue* q) {
            delete q;
            queueGone.set_value();
        });
        queue->post([queue] { std::this_thread::sleep_for(20ms); });
    }
    ASSERT_EQ(queueGone.get_future().wait_for(5s), std::future_status::ready);
    // The worker goes on from the destroyed queue's last task; give it the time to do so.
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace krv
