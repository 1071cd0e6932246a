// The job board: one waiting job per target with the latest request folded in, a cap with the
// oldest dropped, and never more runner tasks than waiting jobs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/JobBoard.h"

namespace krv {
namespace {

// Context handed to runNext; jobs append their key and final value here, in the order they run.
struct Ran {
    std::vector<std::pair<std::string, int>> jobs;
};

struct Step {
    const char* key;  // null: run the next job
    int value = 0;
};

// ran, dropped and posts are compared exactly with the case; largest only has to stay within the
// capacity.
struct Outcome {
    std::vector<std::pair<std::string, int>> ran;
    std::vector<std::string> dropped;
    int posts = 0;
    std::size_t largest = 0;
};

// Plays the steps on a fresh board without a runner thread: a submit only counts the task it asks
// for, and each null-key step stands in for one such task running.
Outcome replay(std::size_t capacity, const std::vector<Step>& steps) {
    JobBoard<Ran> board(capacity);
    Ran context;
    Outcome out;
    for (const auto& step : steps) {
        if (!step.key) {
            board.runNext(context);
            continue;
        }
        const std::string key = step.key;
        // The first lambda overwrites the waiting value, so 1, 2, 3 for one key leaves 3; the
        // second receives that value when the job runs. It copies the key because the job runs in
        // a later step, when this string is gone.
        auto submitted = board.submit<int>(
            key, [v = step.value](int& latest) { latest = v; },
            [key](Ran& r, int latest) { r.jobs.emplace_back(key, latest); });
        if (submitted.post) ++out.posts;
        if (submitted.droppedKey) out.dropped.push_back(*submitted.droppedKey);
    }
    out.ran = context.jobs;
    out.largest = board.largestWaiting();
    return out;
}

TEST(JobBoard, LatestRequestPerTargetWinsAndTheOldestIsDroppedWhenFull) {
    const Step run{nullptr};
    struct Case {
        const char* what;
        std::size_t capacity;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, int>> ran;
        std::vector<std::string> dropped;
        int posts;
    };
    // Posts can be fewer than submits: with capacity 2, a and b ask for two tasks, then c drops a
    // and takes over its task, so posts stays 2 and the third run finds nothing to do.
    const Case cases[] = {
        {"one job", 4, {{"a", 1}, run}, {{"a", 1}}, {}, 1},
        {"folded while waiting", 4, {{"a", 1}, {"a", 2}, {"a", 3}, run, run}, {{"a", 3}}, {}, 1},
        {"targets keep their order", 4, {{"a", 1}, {"b", 2}, {"a", 3}, run, run}, {{"a", 3}, {"b", 2}}, {}, 2},
        {"a running job is not changed; the next request waits anew", 4, {{"a", 1}, run, {"a", 2}, run},
         {{"a", 1}, {"a", 2}}, {}, 2},
        {"full: the oldest goes", 2, {{"a", 1}, {"b", 2}, {"c", 3}, run, run, run}, {{"b", 2}, {"c", 3}}, {"a"}, 2},
        {"no surplus task after drops", 1, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, run, run}, {{"d", 4}},
         {"a", "b", "c"}, 1},
        {"running with nothing waiting does nothing", 2, {run, {"a", 1}, run, run}, {{"a", 1}}, {}, 1},
    };
    for (const auto& c : cases) {
        const Outcome out = replay(c.capacity, c.steps);
        EXPECT_EQ(out.ran, c.ran) << c.what;
        EXPECT_EQ(out.dropped, c.dropped) << c.what;
        EXPECT_EQ(out.posts, c.posts) << c.what;
        EXPECT_LE(out.largest, c.capacity) << c.what;
    }
}

// A flood: far more requests than the runner keeps up with, over many targets.
TEST(JobBoard, AFloodLeavesAtMostTheCapacityWaitingAndAsManyTasks) {
    JobBoard<Ran> board(8);
    Ran context;
    int tasks = 0;
    for (int i = 0; i < 100000; ++i) {
        // A key returns after 49 others, long after a board of 8 has dropped it, so this loop
        // tests dropping, not folding.
        const std::string key = "t" + std::to_string(i % 50);
        if (board.submit<int>(key, [i](int& v) { v = i; }, [key](Ran& r, int v) { r.jobs.emplace_back(key, v); }).post) {
            ++tasks;
        }
        if (i % 1000 == 0 && tasks > 0) {  // the runner gets a turn now and then
            board.runNext(context);
            --tasks;
        }
        ASSERT_LE(board.waiting(), 8u);
        ASSERT_LE(static_cast<std::size_t>(tasks), board.waiting() + 1);
    }
    while (tasks-- > 0) board.runNext(context);
    EXPECT_EQ(board.waiting(), 0u);
    // The last eight targets ran last, each with its latest request.
    ASSERT_GE(context.jobs.size(), 8u);
    // The runner's last turn in the loop is at i = 99000, so requests 99992 to 99999 are the eight
    // left waiting. Their keys run from t42 to t49, since 99992 % 50 = 42.
    for (std::size_t j = context.jobs.size() - 8, k = 0; j < context.jobs.size(); ++j, ++k) {
        EXPECT_EQ(context.jobs[j].first, "t" + std::to_string((99992 + k) % 50));
        EXPECT_EQ(context.jobs[j].second, static_cast<int>(99992 + k));
    }
}

}  // namespace
}  // namespace krv
