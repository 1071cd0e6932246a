// The orderly close under a time limit: steps in order, and a stuck part named before the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ShutdownSequence.h"

namespace krv {
namespace {

using namespace std::chrono_literals;

// What the watchdog did instead of ending this test process.
struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<int> codes;
    std::chrono::steady_clock::time_point at;

    ShutdownSequence::LineWriter writer() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    ShutdownSequence::Exit exit() {
        return [this](int code) {
            {
                std::lock_guard lock(mutex);
                codes.push_back(code);
                at = std::chrono::steady_clock::now();
            }
            changed.notify_all();
        };
    }
    // Blocks like a part that never closes, until the watchdog has "ended the process" (or 10 s).
    void hangUntilEnded() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return !codes.empty(); });
    }
    bool waitEnded(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return !codes.empty(); });
    }
};

TEST(ShutdownSequence, StepsThatCloseInTimeRunInOrderAndEndNothing) {
    Ending ending;
    std::vector<std::string> ran;
    {
        ShutdownSequence quitting(0.5, "the main loop", ending.writer(), ending.exit());
        quitting.begin();
        quitting.run({{"first", [&] { ran.push_back("first"); }},
                      {"second", [&] { ran.push_back("second"); }},
                      {"third", [&] { ran.push_back("third"); }}});
        // The budget passing after the steps finished must not end the process.
        std::this_thread::sleep_for(700ms);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(ending.lines.empty());
    EXPECT_TRUE(ending.codes.empty());
}

TEST(ShutdownSequence, AStuckPartIsNamedAndTheProcessEndsWithCodeZeroWithinTheBudget) {
    struct Case {
        const char* label;
        bool beganEarly;      // the request to quit arrived a while before the steps ran
        bool stepsRun;        // false: the main loop never got to the steps
        const char* stuckPart;
    };
    for (const Case& c : {Case{"stuck step", false, true, "the JACK client"},
                          Case{"time spent before the steps counts", true, true, "the JACK client"},
                          Case{"main loop never returns", true, false, "the main loop"}}) {
        Ending ending;
        std::vector<std::string> ran;
        const auto start = std::chrono::steady_clock::now();
        {
            ShutdownSequence quitting(0.3, "the main loop", ending.writer(), ending.exit());
            if (c.beganEarly) quitting.begin();
            if (c.beganEarly) std::this_thread::sleep_for(150ms);
            if (c.stepsRun) {
                quitting.run({{"the phone link (UDP)", [&] { ran.push_back("udp"); }},
                              {"the JACK client",
                               [&] {
                                   ran.push_back("jack");
                                   if (!c.beganEarly) {
                                       ending.hangUntilEnded();
                                   } else {
                                       std::this_thread::sleep_for(250ms);  // in time alone, not with the wait before
                                   }
                               }},
                              {"the worker threads", [&] { ran.push_back("workers"); }}});
            }
            ASSERT_TRUE(ending.waitEnded(10s)) << c.label;
        }
        std::lock_guard lock(ending.mutex);
        EXPECT_EQ(ending.codes, std::vector<int>{0}) << c.label;
        ASSERT_EQ(ending.lines.size(), 1u) << c.label;
        EXPECT_EQ(ending.lines[0], "✗ Quit: " + std::string(c.stuckPart) + " did not close within 0.3 s; exiting anyway")
            << c.label;
        EXPECT_GE(ending.at - start, 290ms) << c.label;
        EXPECT_LT(ending.at - start, 1500ms) << c.label;
        if (c.stepsRun) {
            EXPECT_EQ(ran.front(), "udp") << c.label;
        }
    }
}

}  // namespace
}  // namespace krv
