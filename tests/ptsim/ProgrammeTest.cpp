// The demo's playing session: meters that move like music, the transport starting only after the
// receiver's bank scan, and fader automation that never fights a hand on the fader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "Programme.h"

namespace krv::ptsim {
namespace {

// Checks the demo's simulated playing: programmeLevel is sampled directly, while the fixture runs
// a Programme with a real Desk on a simulated clock. run ticks the desk, answers its pings and
// steps the programme in 5 ms steps, all writing into one Outbox. Tests then read fader bytes and
// events from out, which they clear to mark the start of a measured stretch. Playback does not
// start before online has been called, and fader automation needs playback.
constexpr int kA = 0;

TEST(ProgrammeLevel, RisesAndFallsOnEveryKindOfTrackAndRarelyRestsLong) {
    for (int track = 0; track < 8; ++track) {
        SCOPED_TRACE(track);
        int lo = 99, hi = -1, silent = 0, samples = 0;
        std::vector<int> levels;
        for (double t = 100; t < 130; t += 0.1, ++samples) {
            const int level = programmeLevel(track, 0, t);
            ASSERT_GE(level, 0);
            ASSERT_LE(level, 12);
            lo = std::min(lo, level);
            hi = std::max(hi, level);
            silent += level == 0 ? 1 : 0;
            levels.push_back(level);
        }
        EXPECT_GE(hi - lo, 5) << "a meter that barely moves";
        EXPECT_GE(hi, 8) << "never loud";
        EXPECT_LE(silent * 3, samples) << "silent most of the time";
        // The lambda samples track + 4 at the same times, so both lists have the same length and
        // differ only if a level does.
        EXPECT_NE(levels, [&] {
            std::vector<int> other;
            for (double t = 100; t < 130; t += 0.1) other.push_back(programmeLevel(track + 4, 0, t));
            return other;
        }()) << "two tracks of one kind move in lock-step";
    }
}

TEST(ProgrammeLevel, AtEveryMomentMostOfABankShowsSignal) {
    for (double t = 100; t < 160; t += 0.05) {
        int lit = 0;
        for (int track = 0; track < 8; ++track) lit += programmeLevel(track, 0, t) > 0 ? 1 : 0;
        ASSERT_GE(lit, 5) << "at t=" << t;
    }
}

class ProgrammeTest : public ::testing::Test {
protected:
    void SetUp() override {
        options.useSurfaceB = false;
        options.programmeMeters = true;
        desk = std::make_unique<Desk>(session, options);
    }

    void online() {
        answering = true;
        desk->receive(kA, PingReply{}, now, out);
    }
    void press(int zone, int port) {
        desk->receive(kA, SwitchEdge{zone, port, true}, now, out);
        desk->receive(kA, SwitchEdge{zone, port, false}, now, out);
    }
    // Steps the programme (and the desk's timers) for `seconds` at the loop's pace; once online, the
    // surface keeps answering the pings.
    void run(double seconds) {
        for (const double end = now + seconds; now < end; now += 0.005) {
            desk->tick(now, out);
            // This looks at the last message alone, so it has to come right after tick, before
            // programme.step can add fader messages behind the ping. Without the replies the desk
            // would take the surface offline after 2.5 ping intervals.
            if (answering && !out.midi.empty() && out.midi.back().bytes == huiPing()) online();
            programme.step(now, session, *desk, out);
        }
    }
    // The 14-bit values sent to a strip's fader, in order.
    std::vector<int> faderValues(int strip) const {
        std::vector<int> values;
        // -1 means no high half has been seen yet, and a low half before one is ignored. With
        // halves 7 and 104 the value is 7 << 7 | 104 = 1000.
        int hi = -1;
        for (const auto& m : out.midi) {
            if (m.surface != kA || m.bytes.size() != 3 || m.bytes[0] != 0xB0) continue;
            if (m.bytes[1] == strip) hi = m.bytes[2];
            if (m.bytes[1] == 0x20 + strip && hi >= 0) values.push_back(hi << 7 | m.bytes[2]);
        }
        return values;
    }
    int eventCount(const char* name) const {
        return static_cast<int>(std::count_if(out.events.begin(), out.events.end(),
                                              [&](const Event& e) { return e.value("ev", "") == name; }));
    }

    Session session = Session::generated(40);
    DeskOptions options;
    std::unique_ptr<Desk> desk;
    Programme programme;
    Outbox out;
    double now = 100;
    bool answering = false;
};

TEST_F(ProgrammeTest, TheTransportWaitsForTheBankScanToRest) {
    run(20);
    EXPECT_FALSE(desk->playing()) << "nothing plays before a surface answers";

    online();
    run(1.0);
    press(0x0A, 3);  // the receiver's scan steps the bank
    run(0.3);
    press(0x0A, 3);
    // The transport is checked 1.0 s and 1.6 s after the second bank step, so the rest the
    // programme waits for has to end between the two.
    run(1.0);
    EXPECT_FALSE(desk->playing()) << "playing now would postpone the receiver's scan";
    run(0.6);
    EXPECT_TRUE(desk->playing());
    EXPECT_EQ(eventCount("programme-start"), 1);
}

TEST_F(ProgrammeTest, WithoutAnyBankMoveItStartsAnyway) {
    online();
    // 7.9 s and then 8.1 s in all bracket the start at about 8 s after the first answer; the pings
    // answered meanwhile do not put it off.
    run(7.9);
    EXPECT_FALSE(desk->playing());
    run(0.2);
    EXPECT_TRUE(desk->playing());
}

TEST_F(ProgrammeTest, AStopFromTheUserIsKept) {
    online();
    run(9);
    ASSERT_TRUE(desk->playing());
    press(0x0E, 3);  // stop
    out = {};
    // Longer than the 8 s or so that a first start can take, so a programme that started again by
    // itself would be caught.
    run(10);
    EXPECT_FALSE(desk->playing());
    EXPECT_EQ(eventCount("automation-move"), 0) << "automation plays only while the transport runs";
    for (int strip = 0; strip < 8; ++strip) EXPECT_TRUE(faderValues(strip).empty()) << strip;
}

TEST_F(ProgrammeTest, FadersGlideToTheirTargetOneStripAfterAnother) {
    online();
    run(8.1);
    ASSERT_TRUE(desk->playing());
    out = {};
    // Four turns of 2.5 s, one strip in each, so strips 0 to 3 have moved by the end.
    run(4 * 2.5);
    EXPECT_EQ(eventCount("automation-move"), 4);
    for (int strip = 0; strip < 4; ++strip) {
        SCOPED_TRACE(strip);
        const std::vector<int> values = faderValues(strip);
        ASSERT_GE(values.size(), 10u) << "a glide, not a jump";
        // The session follows the glide, so after the move it holds the end position, which the
        // last value sent has to match.
        const int target = session.tracks()[static_cast<std::size_t>(strip)].fader;
        EXPECT_EQ(values.back(), target);
        EXPECT_NE(values.front(), target);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()) || std::is_sorted(values.rbegin(), values.rend()))
            << "one direction per move";
    }
    for (int strip = 4; strip < 8; ++strip) EXPECT_TRUE(faderValues(strip).empty()) << strip;
}

TEST_F(ProgrammeTest, AHeldFaderIsNeverMoved) {
    online();
    run(8.1);
    ASSERT_TRUE(desk->playing());
    desk->receive(kA, SwitchEdge{0, 0, true}, now, out);  // strip 1 touched
    const int held = session.tracks()[0].fader;
    out = {};
    // Covers three turns. No release is sent, so strip 1 stays touched here and through the second
    // half of the test.
    run(3 * 2.5);
    EXPECT_TRUE(faderValues(0).empty());
    EXPECT_EQ(session.tracks()[0].fader, held);
    EXPECT_FALSE(faderValues(1).empty()) << "the next strip moves instead";

    // Touched in the middle of its own move: the move stops where it is.
    out = {};
    for (int i = 0; i < 40 * 200 && eventCount("automation-move") == 0; ++i) run(0.005);
    ASSERT_EQ(eventCount("automation-move"), 1);
    out = {};
    // out is emptied before each step, so a count of 1 means the move began in this very step;
    // track 1 is the zero-based index of strip 2. The search gives up after 40 * 200 steps of 5
    // ms, about 40 s.
    for (int i = 0; i < 40 * 200 && !(eventCount("automation-move") == 1 && out.events.back()["track"] == 1); ++i) {
        out = {};
        run(0.005);
    }
    ASSERT_EQ(out.events.back()["track"], 1) << "strip 2's turn came round again";
    run(0.4);
    // out is not cleared from here on, so an unchanged count at the end proves that no value
    // followed the touch.
    const std::size_t sentBefore = faderValues(1).size();
    ASSERT_GT(sentBefore, 3u) << "in the middle of its glide";
    desk->receive(kA, SwitchEdge{1, 0, true}, now, out);
    run(2);
    EXPECT_EQ(faderValues(1).size(), sentBefore);
}

}  // namespace
}  // namespace krv::ptsim
