// The slow host's holding of answers: what counts as an answer, when it goes out, and that nothing
// reaches a surface out of order.
#include <gtest/gtest.h>

#include "LateAnswers.h"

namespace krv::ptsim {
namespace {

constexpr int kA = 0, kB = 1;

Outbox::Midi midi(int surface, Bytes bytes) { return Outbox::Midi{surface, std::move(bytes)}; }

Event bankEvent(int from, int to) {
    Event e;
    e["ev"] = "bank";
    e["from"] = from;
    e["to"] = to;
    return e;
}

TEST(LateAnswers, BankMovesAndNamesAreAnswersButNothingElseIs) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<Outbox::Midi> midi;
        bool late;
    };
    const Case cases[] = {
        {"bank moved", {bankEvent(0, 8)}, {midi(kA, huiPing())}, true},
        {"bank press that moved nothing", {bankEvent(32, 32)}, {}, false},
        {"a name on a strip", {}, {midi(kB, huiDisplay(3, "Kick"))}, true},
        {"a ping and a meter", {}, {midi(kA, huiPing()), midi(kA, huiMeter(0, 0, 5))}, false},
        {"a ring", {}, {midi(kA, huiRing(2, 6, true))}, false},
    };
    for (const auto& c : cases) {
        Outbox out;
        out.events = c.events;
        out.midi = c.midi;
        EXPECT_EQ(LateAnswers::isLateAnswer(out), c.late) << c.what;
    }
}

TEST(LateAnswers, AnAnswerWaitsItsJitteredDelayAndWhatFollowsWaitsBehindIt) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        LateAnswers late(0.3, seed);
        std::vector<double> delays;
        auto now = late.admit({midi(kA, huiDisplay(0, "Kick")), midi(kA, huiDisplay(1, "Snr "))}, true, 100.0, &delays);
        EXPECT_TRUE(now.empty());
        ASSERT_EQ(delays.size(), 1u);
        EXPECT_GE(delays[0], 0.15);
        EXPECT_LE(delays[0], 0.45);
        // A ping for A queues behind the held names; one for B is not held up.
        now = late.admit({midi(kA, huiPing()), midi(kB, huiPing())}, false, 100.01);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].surface, kB);
        EXPECT_TRUE(late.due(100.0 + delays[0] - 0.001).empty());
        auto released = late.due(100.0 + delays[0]);
        ASSERT_EQ(released.size(), 3u);
        EXPECT_EQ(released[0].bytes, huiDisplay(0, "Kick"));
        EXPECT_EQ(released[1].bytes, huiDisplay(1, "Snr "));
        EXPECT_EQ(released[2].bytes, huiPing());
        EXPECT_EQ(late.held(), 0u);
        // Nothing held any more: the next ping goes out at once.
        EXPECT_EQ(late.admit({midi(kA, huiPing())}, false, 101.0).size(), 1u);
    }
}

TEST(LateAnswers, ALaterAnswerWithAShorterDelayStillComesAfterTheFirst) {
    // Seeds give different delays; whatever they are, the second answer never overtakes the first.
    for (unsigned seed = 1; seed <= 50; ++seed) {
        LateAnswers late(0.3, seed);
        std::vector<double> delays;
        (void)late.admit({midi(kA, huiDisplay(0, "One "))}, true, 10.0, &delays);
        (void)late.admit({midi(kA, huiDisplay(0, "Two "))}, true, 10.05, &delays);
        ASSERT_EQ(delays.size(), 2u);
        std::vector<Bytes> order;
        for (double t = 10.0; t < 11.0; t += 0.001) {
            for (auto& m : late.due(t)) order.push_back(m.bytes);
        }
        ASSERT_EQ(order.size(), 2u) << "seed " << seed;
        EXPECT_EQ(order[0], huiDisplay(0, "One ")) << "seed " << seed;
    }
}

TEST(LateAnswers, WithoutADelayNothingIsHeld) {
    LateAnswers late(0, 1);
    EXPECT_FALSE(late.enabled());
    auto now = late.admit({midi(kA, huiDisplay(0, "Kick")), midi(kB, huiPing())}, true, 5.0);
    EXPECT_EQ(now.size(), 2u);
    EXPECT_EQ(late.held(), 0u);
}

TEST(LateAnswers, ADelaySetBackToZeroHoldsNothingNewButLetsNothingPassWhatIsHeld) {
    LateAnswers late(0.3, 7);
    std::vector<double> delays;
    (void)late.admit({midi(kA, huiDisplay(0, "Kick"))}, true, 1.0, &delays);
    late.setDelay(0);
    EXPECT_TRUE(late.holding());
    // A's new answer waits behind the held one; B's has nothing to wait for.
    auto now = late.admit({midi(kA, huiDisplay(1, "Snr ")), midi(kB, huiDisplay(0, "Hat "))}, true, 1.01, &delays);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].surface, kB);
    ASSERT_EQ(delays.size(), 1u);
    const auto released = late.due(1.0 + delays[0]);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].bytes, huiDisplay(0, "Kick"));
    EXPECT_EQ(released[1].bytes, huiDisplay(1, "Snr "));
    EXPECT_FALSE(late.holding());
}

}  // namespace
}  // namespace krv::ptsim
