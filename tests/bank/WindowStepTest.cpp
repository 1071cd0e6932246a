/*
 * Checks how a move of the visible window across the track map becomes button presses, each paired
 * with the window position expected after it. Tables cover whole plans from planWindowSteps and
 * single presses from windowStep; the remaining tests pin the plan's length limit and the signed
 * move of each bank button. The functions are called directly with plain numbers, so no test
 * depends on another.
 */
#include "bank/WindowStep.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace krv {

// Stays outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which would not look in there; a failed plan then prints its ports and positions.
void PrintTo(const WindowStep& step, std::ostream* os) {
    *os << "port " << huiPort(step.press) << " -> " << step.position;
}

namespace {

using P = WindowPress;

// Each number is the absolute position after the press, not the distance moved.
std::vector<WindowStep> steps(std::initializer_list<std::pair<P, int>> list) {
    std::vector<WindowStep> out;
    for (auto [press, position] : list) {
        out.push_back({press, position});
    }
    return out;
}

TEST(WindowStep, PlansThePressSequence) {
    struct Case {
        // The furthest position is count - width: with 40 tracks and width 8 a target of 100 ends
        // at 32.
        int from, to, width, count;
        std::vector<WindowStep> presses;
    };
    // Bank presses land on multiples of the width, so 29 goes back to 24, not 21. Going forward,
    // banking stops once the next multiple would pass the target: for 29 that is 32, so five
    // channel presses follow 24.
    const Case cases[] = {
        // Map of 40, window 8.
        {0, 29, 8, 40, steps({{P::bankForward, 8}, {P::bankForward, 16}, {P::bankForward, 24},
                              {P::channelForward, 25}, {P::channelForward, 26}, {P::channelForward, 27},
                              {P::channelForward, 28}, {P::channelForward, 29}})},
        {0, 100, 8, 40, steps({{P::bankForward, 8}, {P::bankForward, 16}, {P::bankForward, 24},
                               {P::bankForward, 32}})},
        // A bank-back press to 0 would pass 3, so the last steps are channel presses.
        {29, 3, 8, 40, steps({{P::bankBack, 24}, {P::bankBack, 16}, {P::bankBack, 8}, {P::channelBack, 7},
                              {P::channelBack, 6}, {P::channelBack, 5}, {P::channelBack, 4},
                              {P::channelBack, 3}})},
        {0, 12, 8, 20, steps({{P::bankForward, 8}, {P::channelForward, 9}, {P::channelForward, 10},
                              {P::channelForward, 11}, {P::channelForward, 12}})},
        {24, 0, 16, 40, steps({{P::bankBack, 16}, {P::bankBack, 0}})},
        {0, 24, 16, 40, steps({{P::bankForward, 16}, {P::channelForward, 17}, {P::channelForward, 18},
                               {P::channelForward, 19}, {P::channelForward, 20}, {P::channelForward, 21},
                               {P::channelForward, 22}, {P::channelForward, 23}, {P::channelForward, 24}})},
        {3, -5, 8, 40, steps({{P::bankBack, 0}})},  // the target is clamped to 0 first
        {5, 5, 8, 40, {}},
        {0, 3, 8, 5, {}},    // a map that fits in one window has nowhere to go
        {0, 3, 16, 16, {}},
    };
    for (const auto& c : cases) {
        // Compares whole vectors, so a missing, extra or reordered press fails as well as a wrong
        // position.
        EXPECT_EQ(planWindowSteps(c.from, c.to, c.width, c.count), c.presses)
            << c.from << " -> " << c.to << " (width " << c.width << ", map " << c.count << ")";
    }
}

TEST(WindowStep, SingleStepClampsTheReckonedPosition) {
    struct Case {
        int position, target, width, count;
        WindowStep step;
    };
    // With 20 tracks and width 8 the last position is 12, while the last bank start is 16. From 16
    // the next bank start would be 24, hence the channel press, and its result is held to 12.
    const Case cases[] = {
        // Bank forward past the last full window lands on the last offset.
        {8, 100, 8, 20, {P::bankForward, 12}},
        {12, 100, 8, 20, {P::bankForward, 12}},
        // The next bank start beyond the last bank start is refused: channel instead.
        {16, 30, 8, 20, {P::channelForward, 12}},
        {0, 1, 0, 5, {P::bankForward, 1}},  // width 0 is taken as 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowStep(c.position, c.target, c.width, c.count), c.step)
            << c.position << " -> " << c.target;
    }
}

TEST(WindowStep, PlanStopsAfterTheCap) {
    // At width 1 the full way takes 999 presses, so the default cap of 200 cuts the plan short.
    EXPECT_EQ(planWindowSteps(0, 999, 1, 1000).size(), 200u);
    EXPECT_EQ(planWindowSteps(0, 999, 1, 1000, 3).size(), 3u);
}

TEST(WindowStep, BankButtonDeltas) {
    // Indexes 0 and 2 move one channel back or forward, 1 and 3 a full width; any other index
    // tested, negative included, yields no move.
    EXPECT_EQ(bankMoveDelta(0, 8), -1);
    EXPECT_EQ(bankMoveDelta(1, 16), -16);
    EXPECT_EQ(bankMoveDelta(2, 8), 1);
    EXPECT_EQ(bankMoveDelta(3, 8), 8);
    EXPECT_EQ(bankMoveDelta(4, 8), std::nullopt);
    EXPECT_EQ(bankMoveDelta(7, 8), std::nullopt);
    EXPECT_EQ(bankMoveDelta(-1, 8), std::nullopt);
    EXPECT_TRUE(isBankPress(P::bankBack));
    EXPECT_FALSE(isBankPress(P::channelForward));
}

}  // namespace
}  // namespace krv
