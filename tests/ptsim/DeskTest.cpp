// The HUI host's behaviour as the receiver relies on it: which surfaces get strip data, how banks
// move at the session's end, what a held automation switch shows, and what strip switches and V-pots do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "Desk.h"

namespace krv::ptsim {
namespace {

// Runs a Desk on a generated session and checks the bytes it puts in an Outbox for surfaces A and
// B. Tests feed surface messages in through answer, edge and press, then read the outcome from
// desk, session and out. A surface has to answer a ping before strip data goes to it, so a test
// calls answer before it looks for any. Messages pile up in out until a test assigns an empty one,
// and time stands still unless a test moves now forward.
constexpr int kA = 0, kB = 1;

class DeskTest : public ::testing::Test {
protected:
    // The desk works on the fixture's own session: a press shows up in session.tracks(), and a
    // test's edits there reach the desk. session and options are declared before desk, so they are
    // destroyed after it.
    void SetUp() override { desk = std::make_unique<Desk>(session, options); }

    void answer(int s) { desk->receive(s, PingReply{}, now, out); }
    void edge(int s, int zone, int port, bool pressed) { desk->receive(s, SwitchEdge{zone, port, pressed}, now, out); }
    void press(int s, int zone, int port) {
        edge(s, zone, port, true);
        edge(s, zone, port, false);
    }

    std::vector<Bytes> sent(int s) const {
        std::vector<Bytes> b;
        for (const auto& m : out.midi) {
            if (m.surface == s) b.push_back(m.bytes);
        }
        return b;
    }
    // Last text sent to each display address of a surface.
    std::map<int, std::string> displays(int s) const {
        // A display message has seven bytes of header, the strip address at index 7, four
        // characters at 8 to 11, then 0xF7. Later texts overwrite earlier ones, and a strip that
        // got no text since out was last cleared has no entry, so at() on it throws.
        std::map<int, std::string> d;
        for (const auto& b : sent(s)) {
            if (b.size() == 13 && b[0] == 0xF0) d[b[7]] = std::string(b.begin() + 8, b.begin() + 12);
        }
        return d;
    }
    bool contains(int s, const Bytes& wanted) const {
        for (const auto& b : sent(s)) {
            if (b == wanted) return true;
        }
        return false;
    }

    Session session = Session::generated(20);
    DeskOptions options;
    std::unique_ptr<Desk> desk;
    Outbox out;
    double now = 100;
};

TEST_F(DeskTest, OnlyAnsweringSurfacesGetStripData) {
    desk->tick(now, out);
    EXPECT_EQ(sent(kA), std::vector<Bytes>{huiPing()});
    EXPECT_EQ(sent(kB), std::vector<Bytes>{huiPing()});

    answer(kA);
    EXPECT_EQ(displays(kA), (std::map<int, std::string>{{0, "T001"}, {1, "T002"}, {2, "T003"}, {3, "T004"},
                                                         {4, "T005"}, {5, "T006"}, {6, "T007"}, {7, "T008"}}));
    EXPECT_TRUE(displays(kB).empty());
    // Index 1 of a fader pair is the low half, sent on controller 0x20 plus the strip; index 0
    // carries the upper seven bits.
    EXPECT_TRUE(contains(kA, huiFader(0, session.tracks()[0].fader)[1]));
    EXPECT_EQ(desk->windowWidth(), 8);

    answer(kB);
    EXPECT_EQ(displays(kB).at(0), "T009");
    EXPECT_EQ(displays(kB).at(7), "T016");
    EXPECT_EQ(desk->windowWidth(), 16);
}

TEST_F(DeskTest, BankForwardAtTheEndShowsBlankStripsAndThenStops) {
    answer(kA);
    press(kA, 0x0A, 3);
    EXPECT_EQ(desk->bankPosition(), 8);
    out = {};
    press(kA, 0x0A, 3);
    EXPECT_EQ(desk->bankPosition(), 16);
    auto d = displays(kA);
    EXPECT_EQ(d.at(0), "T017");
    EXPECT_EQ(d.at(3), "T020");
    EXPECT_EQ(d.at(4), "    ");
    EXPECT_EQ(d.at(7), "    ");
    EXPECT_TRUE(contains(kA, huiFader(7, 0)[0]));
    EXPECT_TRUE(contains(kA, huiLed(5, 2, false)[1]));

    out = {};
    press(kA, 0x0A, 3);
    EXPECT_EQ(desk->bankPosition(), 16);
    EXPECT_TRUE(out.midi.empty()) << "a bank move that does not happen sends nothing";
    auto bank = std::find_if(out.events.begin(), out.events.end(), [](const Event& e) { return e["ev"] == "bank"; });
    ASSERT_NE(bank, out.events.end()) << "the refused move is still logged";
    EXPECT_EQ((*bank)["from"], 16);
    EXPECT_EQ((*bank)["to"], 16);
}

TEST_F(DeskTest, WithBothSurfacesABankIsSixteenAndSurfaceBFollows) {
    answer(kA);
    answer(kB);
    out = {};
    press(kA, 0x0A, 3);
    EXPECT_EQ(desk->bankPosition(), 16);
    EXPECT_EQ(displays(kA).at(3), "T020");
    // Surface B starts at 16 + 8 = 24, beyond the 20 tracks. After the step back to 15 it starts
    // at 23, which is still blank.
    EXPECT_EQ(displays(kB).at(0), "    ");
    press(kA, 0x0A, 0);  // channel back moves both surfaces by one
    EXPECT_EQ(displays(kA).at(0), "T016");
    EXPECT_EQ(displays(kB).at(0), "    ");
}

TEST_F(DeskTest, HeldAutomationSwitchShowsTheModeAndZone18ChangesIt) {
    struct Case {
        int port;
        const char* text;
        std::uint8_t code;
    };
    const Case cases[] = {{0, "TRd ", 9}, {1, "Ltch", 3}, {2, "Read", 1}, {3, "Off ", 5}, {4, "Wrt ", 4}, {5, "Tch ", 2}};
    // Only B answers, yet its strip 2 is still index 8 + 2 = 10, T011: A's silence does not shift
    // B's part of the window.
    answer(kB);
    for (const auto& c : cases) {
        // Starts the case from plain read, so that port 0 adds trim to it and moves the code from
        // 1 to 9, instead of building on the mode the previous case left.
        session.tracks()[10].automation = Automation{};  // read, on surface B strip 2
        out = {};
        edge(kB, 2, 4, true);
        EXPECT_EQ(displays(kB).at(2), "Read") << "port " << c.port;
        press(kB, 0x18, c.port);
        EXPECT_EQ(displays(kB).at(2), c.text) << "port " << c.port;
        EXPECT_EQ(session.tracks()[10].automation.code(), c.code) << "port " << c.port;
        edge(kB, 2, 4, false);
        EXPECT_EQ(displays(kB).at(2), "T011") << "port " << c.port;
    }
    // Trim toggles off again, and latch keeps the trim variant.
    session.tracks()[10].automation = Automation{AutoMode::latch, true};
    out = {};
    edge(kB, 2, 4, true);
    EXPECT_EQ(displays(kB).at(2), "TLch");
    press(kB, 0x18, 0);
    EXPECT_EQ(displays(kB).at(2), "Ltch");
}

TEST_F(DeskTest, SilentSurfaceIsDroppedAndRefreshedWhenItAnswersAgain) {
    desk->tick(now, out);
    answer(kA);
    now += 2.4;
    desk->tick(now, out);
    EXPECT_TRUE(desk->surface(kA).online);
    now += 0.2;  // 2.6 s without a reply: more than 2.5 ping intervals
    desk->tick(now, out);
    EXPECT_FALSE(desk->surface(kA).online);
    out = {};
    session.tracks()[0].mute = true;
    // The change is not sent while A is offline; the reply below brings a full refresh that
    // carries the new mute state.
    desk->trackChanged(0, out);
    EXPECT_TRUE(sent(kA).empty());

    answer(kA);
    EXPECT_TRUE(desk->surface(kA).online);
    EXPECT_EQ(displays(kA).size(), 8u);
    EXPECT_TRUE(contains(kA, huiLed(0, 2, true)[1]));
    EXPECT_EQ(desk->surface(kA).replies, 2);
}

TEST_F(DeskTest, StripSwitchesToggleTheirLedsAndFadersAreEchoed) {
    answer(kA);
    struct Case {
        int port;
        bool Track::*flag;
    };
    const Case cases[] = {{1, &Track::select}, {2, &Track::mute}, {3, &Track::solo}, {7, &Track::record}};
    for (const auto& c : cases) {
        out = {};
        press(kA, 2, c.port);
        EXPECT_TRUE(session.tracks()[2].*c.flag) << "port " << c.port;
        // Comparing the whole list, rather than using contains, also proves that press and release
        // together send nothing but this LED pair.
        EXPECT_EQ(sent(kA), huiLed(2, c.port, true)) << "port " << c.port;
        out = {};
        press(kA, 2, c.port);
        EXPECT_FALSE(session.tracks()[2].*c.flag) << "port " << c.port;
        EXPECT_EQ(sent(kA), huiLed(2, c.port, false)) << "port " << c.port;
    }
    out = {};
    desk->receive(kA, FaderMove{1, 1000}, now, out);
    EXPECT_EQ(session.tracks()[1].fader, 1000);
    // The position comes back as the halves 7 and 104, since 7 * 128 + 104 = 1000.
    EXPECT_EQ(sent(kA), huiFader(1, 1000));
}

TEST_F(DeskTest, VpotMovesTheRingEveryFewStepsAndPanShowsTheRightHalf) {
    answer(kA);
    ASSERT_TRUE(session.tracks()[3].stereo);
    out = {};
    for (int i = 0; i < 4; ++i) desk->receive(kA, VpotTurn{3, +1}, now, out);
    // The first step only puts the centre LED out; four of nine steps do not reach the next position.
    EXPECT_EQ(sent(kA), std::vector<Bytes>{huiRing(3, 6, false)});
    // The numbers in this test fit a ring position of 6 plus pan / 9, rounded: 4 / 9 stays at 6, 5
    // / 9 reaches 7, and a pan of -9 gives 5.
    desk->receive(kA, VpotTurn{3, +1}, now, out);
    EXPECT_EQ(sent(kA).back(), huiRing(3, 7, false));
    // 5 + 63 would be 68, but the pan stops at 45, which is ring position 6 + 5 = 11.
    desk->receive(kA, VpotTurn{3, +63}, now, out);
    EXPECT_EQ(sent(kA).back(), huiRing(3, 11, false));
    EXPECT_EQ(session.tracks()[3].panLeft, 45);

    out = {};
    press(kA, 0x0B, 2);  // PAN: the right half, still centred
    EXPECT_TRUE(contains(kA, huiRing(3, 6, true)));
    desk->receive(kA, VpotTurn{3, -9}, now, out);
    EXPECT_EQ(session.tracks()[3].panRight, -9);
    EXPECT_EQ(sent(kA).back(), huiRing(3, 5, false));

    out = {};
    press(kA, 0x0B, 7);  // SEND A, then PAN: back on the left half
    EXPECT_TRUE(contains(kA, huiRing(3, 1, false)));
    press(kA, 0x0B, 2);
    EXPECT_EQ(desk->surface(kA).assign, Assign::panLeft);
    // The refresh ends with strip 7, whose pan was never turned, so its ring is still centred.
    EXPECT_EQ(sent(kA).back(), huiRing(7, 6, true));
    EXPECT_TRUE(contains(kA, huiRing(3, 11, false)));
}

TEST_F(DeskTest, PlayingSendsMetersAndTransportLeds) {
    answer(kA);
    out = {};
    desk->setTransport(true, false, out);
    EXPECT_TRUE(contains(kA, huiLed(0x0E, 4, true)[1]));
    out = {};
    desk->tick(now, out);
    int meters = 0;
    // 0xA0 marks a meter message. A stereo strip needs one for each side, so the count is 6 * 1 +
    // 2 * 2 = 10.
    for (const auto& b : sent(kA)) meters += b[0] == 0xA0 ? 1 : 0;
    EXPECT_EQ(meters, 8 + 2) << "eight strips, two of them stereo";
    out = {};
    desk->setTransport(false, false, out);
    EXPECT_TRUE(contains(kA, huiLed(0x0E, 4, false)[1]));
    EXPECT_TRUE(contains(kA, huiMeter(0, 0, 0)));
}

}  // namespace
}  // namespace krv::ptsim
