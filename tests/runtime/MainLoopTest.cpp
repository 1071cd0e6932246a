#include "runtime/MainLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace krv {
namespace {

using namespace std::chrono_literals;

// Runs the loop on the test thread until `done` or the deadline; returns whether `done` came true.
template <class Pred>
bool pumpUntil(MainLoop& loop, Pred done, std::chrono::milliseconds deadline = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.runReady();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(MainLoop, RunsPostedTasksInOrderIncludingThosePostedByTasks) {
    MainLoop loop;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    loop.runReady();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainLoop, DelayedTasksRunByDeadlineNotByPostingOrder) {
    MainLoop loop;
    std::vector<int> order;
    loop.postDelayed(0.06, [&] { order.push_back(60); });
    loop.postDelayed(0.02, [&] { order.push_back(20); });
    loop.post([&] { order.push_back(0); });
    loop.runReady();
    EXPECT_EQ(order, (std::vector<int>{0}));
    ASSERT_TRUE(pumpUntil(loop, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 20, 60}));
}

TEST(MainLoop, DelayedTaskDoesNotRunEarly) {
    MainLoop loop;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt{};
    loop.postDelayed(0.05, [&] { ranAt = std::chrono::steady_clock::now(); });
    ASSERT_TRUE(pumpUntil(loop, [&] { return ranAt != std::chrono::steady_clock::time_point{}; }));
    EXPECT_GE(ranAt - start, 50ms);
}

TEST(MainLoop, BlockingHopRunsInlineOnTheMainThread) {
    MainLoop loop;
    bool inside = false;
    auto result = loop.blockingHop([&] {
        inside = loop.runsTasksOnCurrentThread();
        return 42;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
    EXPECT_TRUE(inside);
}

TEST(MainLoop, BlockingHopFromAWorkerWaitsForTheMainThreadsAnswer) {
    MainLoop loop;
    std::atomic<bool> done{false};
    std::optional<std::thread::id> ranOn;
    std::optional<int> answer;
    std::thread worker([&] {
        answer = loop.blockingHop([&] {
            ranOn = std::this_thread::get_id();
            return 7;
        });
        done = true;
    });
    ASSERT_TRUE(pumpUntil(loop, [&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainLoop, BlockingHopAnswersNothingOnceTheLoopQuits) {
    MainLoop loop;
    std::optional<std::optional<bool>> answer;
    std::thread worker([&] { answer = loop.blockingHop([] {}); });
    // Let the worker post, then quit without running it.
    std::this_thread::sleep_for(20ms);
    loop.quit();
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

TEST(MainLoop, RunReturnsAfterQuitFromATask) {
    MainLoop loop;
    int ran = 0;
    loop.post([&] { ++ran; });
    loop.post([&] { loop.quit(); });
    loop.post([&] { ++ran; });  // dropped by quit
    loop.run();
    EXPECT_EQ(ran, 1);
}

TEST(MainLoop, RepeatingTimerFiresUntilCancelled) {
    MainLoop loop;
    int fires = 0;
    RepeatingTimer timer = loop.startRepeating(0.01, [&] { ++fires; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return fires >= 3; }));
    timer.cancel();
    const int atCancel = fires;
    std::this_thread::sleep_for(40ms);
    loop.runReady();
    EXPECT_EQ(fires, atCancel);
    EXPECT_FALSE(timer.active());
}

TEST(MainLoop, DestroyingTheTimerHandleStopsIt) {
    MainLoop loop;
    int fires = 0;
    { RepeatingTimer timer = loop.startRepeating(0.005, [&] { ++fires; }); }
    std::this_thread::sleep_for(30ms);
    loop.runReady();
    EXPECT_EQ(fires, 0);
}

// A tick that runs long must not be followed by a burst of the fires it missed.
TEST(MainLoop, ALateTimerFiresOnceAndStaysOnItsGrid) {
    MainLoop loop;
    int fires = 0;
    const auto started = std::chrono::steady_clock::now();
    RepeatingTimer timer = loop.startRepeating(0.01, [&] { ++fires; });
    std::this_thread::sleep_for(55ms);
    const auto next = loop.runReady();
    EXPECT_EQ(fires, 1);
    ASSERT_TRUE(next.has_value());
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GT(*next, now - 1ms);
    EXPECT_LE(*next, now + 10ms);
    EXPECT_LT((*next - started) % 10ms, 1ms);  // started is read just before the timer reads its own now
}

// A foreign event loop drains with runReady: a timer whose task outlasts its period must neither keep
// that call from returning nor keep posted tasks waiting.
TEST(MainLoop, ATimerSlowerThanItsPeriodLetsRunReadyReturnAndPostsRun) {
    MainLoop loop;
    int fires = 0;
    RepeatingTimer timer = loop.startRepeating(0.001, [&] {
        ++fires;
        std::this_thread::sleep_for(3ms);
    });
    std::this_thread::sleep_for(2ms);
    int posted = 0;
    for (int i = 0; i < 3; ++i) loop.post([&] { ++posted; });
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (!returned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        if (!returned) timer.cancel();  // unblocks a runaway runReady so the test can fail instead of hang
    });
    loop.runReady();
    returned = true;
    watchdog.join();
    EXPECT_EQ(posted, 3);
    // Usually one fire; a preempted test thread may see one or two more come due. A runaway drain
    // fires hundreds of times before the watchdog stops it.
    EXPECT_LE(fires, 5);
}

TEST(MainLoop, ATimerCancelledByItsOwnTaskFiresNoMore) {
    MainLoop loop;
    int fires = 0;
    RepeatingTimer timer;
    timer = loop.startRepeating(0.002, [&] {
        if (++fires == 2) timer.cancel();
    });
    ASSERT_TRUE(pumpUntil(loop, [&] { return fires >= 2; }));
    std::this_thread::sleep_for(20ms);
    loop.runReady();
    EXPECT_EQ(fires, 2);
    EXPECT_FALSE(loop.runReady().has_value());  // the cancelled entry leaves no deadline behind
}

// Two timers and posted tasks share the blocking wait of run(): each timer keeps its own period.
TEST(MainLoop, RunFiresTimersBesidePostedTasks) {
    MainLoop loop;
    int fast = 0;
    int slow = 0;
    int posted = 0;
    RepeatingTimer fastTimer = loop.startRepeating(0.002, [&] {
        ++fast;
        loop.post([&] { ++posted; });
    });
    RepeatingTimer slowTimer = loop.startRepeating(0.02, [&] {
        if (++slow == 3) loop.quit();
    });
    std::thread watchdog([&] {
        std::this_thread::sleep_for(2s);
        loop.quit();
    });
    loop.run();
    watchdog.join();
    EXPECT_EQ(slow, 3);
    EXPECT_GE(fast, 15);
    EXPECT_LE(fast, 35);
    EXPECT_GE(posted, fast - 1);
}

// run() asleep toward a far deadline must wake at once for whatever another thread adds, and for a quit.
TEST(MainLoop, RunWakesAtOnceForWhatAnotherThreadAdds) {
    struct Case {
        const char* what;
        std::function<void(MainLoop&, std::atomic<bool>& seen, RepeatingTimer& timer)> add;
    };
    const Case cases[] = {
        {"post", [](MainLoop& loop, std::atomic<bool>& seen, RepeatingTimer&) { loop.post([&seen] { seen = true; }); }},
        {"postDelayed",
         [](MainLoop& loop, std::atomic<bool>& seen, RepeatingTimer&) { loop.postDelayed(0.02, [&seen] { seen = true; }); }},
        {"startRepeating",
         [](MainLoop& loop, std::atomic<bool>& seen, RepeatingTimer& timer) {
             timer = loop.startRepeating(0.02, [&seen] { seen = true; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainLoop loop;
        std::atomic<bool> seen{false};
        RepeatingTimer added;
        // The loop's only deadline is far off: a lost wake-up shows as a wait of 10 s.
        RepeatingTimer far = loop.startRepeating(10, [] {});
        std::thread runner([&] {
            loop.bindToCurrentThread();
            loop.run();
        });
        std::this_thread::sleep_for(50ms);  // by now the runner sleeps toward the far deadline
        const auto start = std::chrono::steady_clock::now();
        c.add(loop, seen, added);
        while (!seen && std::chrono::steady_clock::now() - start < 2s) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(seen);
        std::this_thread::sleep_for(20ms);  // asleep again, toward the far deadline or the added timer's next
        const auto quitAt = std::chrono::steady_clock::now();
        loop.quit();
        runner.join();
        EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 2s);
        added.cancel();  // the handles end on this thread; the loop no longer runs anything
        far.cancel();
    }
}

// Producers on several threads post while a fast timer fires on run(): every post runs, each thread's
// in the order it posted them, and the timer keeps firing.
TEST(MainLoop, PostsFromManyThreadsRunInEachThreadsOrderBesideATimer) {
    constexpr int producers = 4;
    constexpr int postsEach = 2000;
    MainLoop loop;
    std::array<std::vector<int>, producers> seen;  // touched on the loop's thread only
    int fires = 0;
    RepeatingTimer timer = loop.startRepeating(0.001, [&] { ++fires; });
    std::thread runner([&] {
        loop.bindToCurrentThread();
        loop.run();
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < postsEach; ++i) {
                loop.post([&, p, i] { seen[p].push_back(i); });
                if (i % 200 == 0) std::this_thread::sleep_for(2ms);  // lets the loop fall asleep between bursts
            }
        });
    }
    for (auto& thread : threads) thread.join();
    loop.post([&] { loop.quit(); });  // after every producer's posts
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        loop.quit();
    });
    runner.join();
    ended = true;
    watchdog.join();
    timer.cancel();
    std::vector<int> expected(postsEach);
    for (int i = 0; i < postsEach; ++i) expected[i] = i;
    for (int p = 0; p < producers; ++p) EXPECT_EQ(seen[p], expected) << "producer " << p;
    EXPECT_GT(fires, 0);
}

TEST(MainLoopDeathTest, AssertCurrentAbortsOffTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainLoop loop;
    EXPECT_DEATH(std::thread([&] { loop.assertCurrent("touching model state"); }).join(),
                 "touching model state called off the main loop's thread");
}

}  // namespace
}  // namespace krv
