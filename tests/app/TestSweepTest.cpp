/*
 * Checks the demo sweep on the AppModel fakes: runDemo prints its line and queues a job,
 * app.background runs that job on request, and app.sendsA keeps each message with its time. Log
 * lines arrive in the model only after app.loop has run. Tests that look at the messages count the
 * sends before the demo and compare only what follows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/AppModel.h"
#include "app/TestSweep.h"
#include "hui/HUIEngine.h"
#include "runtime/Language.h"

namespace krv::test {
namespace {

std::string sweepLine() { return bi("▶ テスト: トラック1 スイープ送信", "▶ Test: sending track 1 sweep"); }

// The positions in the order they go out: 0/20 … 20/20, then 20/20 … 0/20.
std::vector<double> sweepPositions() {
    // Gives 21 + 21 = 42 positions, with 1.0 twice in a row. Dividing the integer each time keeps
    // rounding errors from building up.
    std::vector<double> positions;
    for (int i = 0; i <= 20; ++i) positions.push_back(i / 20.0);
    for (int i = 20; i >= 0; --i) positions.push_back(i / 20.0);
    return positions;
}

class TestSweepTest : public ::testing::Test {
protected:
    AppModel app;

    void SetUp() override { app.start(); }

    // all is a local copy, so both iterators belong to the same vector even if more sends are
    // recorded.
    std::vector<TimedSend> sweepSends(std::size_t before) const {
        auto all = app.sendsA->all();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
};

TEST_F(TestSweepTest, ReturnsAtOnceWithItsLineAndLeavesTheSweepToAWorker) {
    const std::size_t before = app.sendsA->all().size();
    runDemo(*app.model);

    EXPECT_EQ(app.background.pendingCount(), 1u);
    EXPECT_EQ(app.sendsA->all().size(), before) << "nothing is sent on the caller's thread";
    const auto out = app.stdoutLines();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), sweepLine());
    app.loop.runReady();
    EXPECT_EQ(app.model->logLines.back(), sweepLine());
}

TEST_F(TestSweepTest, TouchesSweepsFortyTwoPositionsOnStripOneAndReleases) {
    const std::size_t before = app.sendsA->all().size();
    runDemo(*app.model);
    app.background.runAll();
    const auto sends = sweepSends(before);

    // Two touch messages, 42 pairs and two release messages make 88 in total; touch and release
    // differ only in the last byte, 0x40 against 0x00.
    std::vector<Bytes> expected{{0xB0, 0x0F, 0x00}, {0xB0, 0x2F, 0x40}};
    for (double v : sweepPositions()) {
        // These bytes come from the same helper the program offers, so a wrong conversion could
        // pass here; the fixed values below catch that.
        const auto [hi, lo] = huiFaderBytes(v);
        expected.push_back({0xB0, 0x00, hi});
        expected.push_back({0xB0, 0x20, lo});
    }
    expected.push_back({0xB0, 0x0F, 0x00});
    expected.push_back({0xB0, 0x2F, 0x00});
    std::vector<Bytes> sent;
    for (const auto& s : sends) sent.push_back(s.bytes);
    ASSERT_EQ(sent, expected);

    // Golden values at the ends and the middle of the way up: 0, 10/20 and full scale.
    EXPECT_EQ(sent[2], (Bytes{0xB0, 0x00, 0x00}));
    EXPECT_EQ(sent[3], (Bytes{0xB0, 0x20, 0x00}));
    // Position i has its high byte at 2 + 2 * i. For 10/20 the 7-bit halves give 63 * 128 + 127 =
    // 8191, half of 16383 rounded down.
    EXPECT_EQ(sent[2 + 2 * 10], (Bytes{0xB0, 0x00, 0x3F}));
    EXPECT_EQ(sent[3 + 2 * 10], (Bytes{0xB0, 0x20, 0x7F}));
    EXPECT_EQ(sent[2 + 2 * 20], (Bytes{0xB0, 0x00, 0x7F}));
    EXPECT_EQ(sent[2 + 2 * 21], (Bytes{0xB0, 0x00, 0x7F})) << "full scale twice in the middle";

    // Each position, and the release, waits at least the step pause after the one before.
    const auto pause = std::chrono::duration<double>(sweepStepPause);
    // Compares the first message of neighbouring pairs: pair 1 is sends[4] against sends[2], and
    // pair 42 is the release at sends[86] against the last position at sends[84].
    for (std::size_t pair = 1; pair <= 42; ++pair) {
        const auto gap = sends[2 + 2 * pair].at - sends[2 * pair].at;
        EXPECT_GE(gap, pause) << "before message pair " << pair;
    }
}

TEST_F(TestSweepTest, TwoPressesQueueTwoSweepsEachWithItsLine) {
    runDemo(*app.model);
    runDemo(*app.model);
    EXPECT_EQ(app.background.pendingCount(), 2u);
    // The background jobs have not run, so both lines come from the presses themselves.
    app.loop.runReady();
    EXPECT_EQ(std::count(app.model->logLines.begin(), app.model->logLines.end(), sweepLine()), 2);
}

}  // namespace
}  // namespace krv::test
