// Whole-session bank tracking against the simulated Pro Tools over a private JACK server: the scan,
// seeks with their exact presses, the watchdog, automation modes, captures and group operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "integration/BankSessionHarness.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t bankPositionType = 22;

// Every session ends with a look at the receiver's standard error: sanitizer builds report there.
class CheckedSession : public BankSession {
public:
    ~CheckedSession() { EXPECT_EQ(stopReceiverForReports(), ""); }
};

std::string mapped(int n) { return "✓ Mapped all " + std::to_string(n) + " tracks"; }

// A session file whose tracks show these scribbles.
std::string sessionOf(const std::vector<std::string>& scribbles) {
    nlohmann::json tracks = nlohmann::json::array();
    for (std::size_t i = 0; i < scribbles.size(); ++i) {
        tracks.push_back({{"name", "Track " + std::to_string(i + 1)}, {"scribble", scribbles[i]}});
    }
    return nlohmann::json{{"tracks", tracks}}.dump();
}

SimOptions generatedSession(int tracks, int home = 0) {
    SimOptions o;
    o.tracks = tracks;
    o.homeBank = home;
    return o;
}

SimOptions fileSession(const std::vector<std::string>& scribbles) {
    SimOptions o;
    o.sessionJson = sessionOf(scribbles);
    return o;
}

int simBank(BankSession& s) { return s.simState().value("bank", -1); }

// The receiver has mapped the session and put the bank back where it was.
void expectMappedAndHome(BankSession& s, int tracks, int home) {
    ASSERT_TRUE(s.waitLine(mapped(tracks), 90s)) << "no map line";
    EXPECT_TRUE(s.simWait([&](const nlohmann::json& st) { return st.value("bank", -1) == home; }, 20s))
        << "bank " << simBank(s) << " instead of " << home;
    // The map line comes before the walk home; let the scan's end step pass too.
    s.idle(1500ms);
}

struct SessionCase {
    int tracks;
    int home;
};

// Test names carry the printed parameter instead of its raw bytes.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.tracks << " tracks, home " << c.home; }

class ScanSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ScanSession, IsMappedAndTheBankReturnsHome) {
    const SessionCase c = GetParam();
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(c.tracks, c.home)), "");
    expectMappedAndHome(s, c.tracks, c.home);
    // The phone learns the bank position of the map it now has.
    EXPECT_TRUE(s.phoneWait(
        [&](const std::vector<Bytes>& got) {
            const auto positions = ofType(got, bankPositionType);
            return !positions.empty() && bankPos(positions.back()) == c.home && ((positions.back()[4] << 8) | positions.back()[5]) == c.tracks;
        },
        10s));
    EXPECT_EQ(s.countLines("Cannot determine bank position"), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScanSession,
                         ::testing::Values(SessionCase{5, 0}, SessionCase{20, 8}, SessionCase{40, 16},
                                           SessionCase{130, 64}),
                         [](const ::testing::TestParamInfo<SessionCase>& p) { return std::to_string(p.param.tracks) + "Tracks"; });

TEST(ScanOverJack, ASessionOfBlankStripsIsRescannedOnceThenReportedAsAMismatch) {
    CheckedSession s;
    ASSERT_EQ(s.start(fileSession({"", "", "", "", "", ""})), "");
    ASSERT_TRUE(s.waitLine(mapped(0), 60s));
    EXPECT_TRUE(s.waitLine("Cannot determine bank position, rescanning…", 5s));
    EXPECT_TRUE(s.waitLine(mapped(0), 60s, 1));
    EXPECT_TRUE(s.waitLine("Cannot determine bank position (map does not match the display)", 5s));
    EXPECT_EQ(s.countLines("Cannot determine bank position, rescanning…"), 1);
}

TEST(ScanOverJack, TwoBanksSharingABoundaryNameAreJoinedOverThatName) {
    // Tracks 7 and 8 show the same name on both sides of the first bank boundary.
    CheckedSession s;
    ASSERT_EQ(s.start(fileSession({"A0", "A1", "A2", "A3", "A4", "A5", "A6", "Gtr", "Gtr", "B1", "B2", "B3"})), "");
    ASSERT_TRUE(s.waitLine(mapped(11), 60s));
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 20s));
}

class SeekOverJack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(s.start(generatedSession(40)), "");
        expectMappedAndHome(s, 40, 0);
    }

    // Jumps and returns the presses the simulator received for it, once the phone was told `arrived`.
    std::vector<std::string> jump(int index, int arrived) {
        const std::size_t from = s.eventCount();
        const std::size_t phoneFrom = s.phoneCount();
        s.phoneSend({0x01, 0x0B, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF)});
        EXPECT_TRUE(s.simWait([&](const nlohmann::json& st) { return st.value("bank", -1) == arrived; }, 20s))
            << "jump " << index;
        // The seek's end burst re-sends the faders, which are held back while it runs.
        EXPECT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, 18).empty(); }, 10s, phoneFrom));
        return s.bankCauses(from);
    }

    CheckedSession s;
};

TEST_F(SeekOverJack, JumpsPressBankSwitchesThenChannelSwitchesAndNeverPassTheTarget) {
    using V = std::vector<std::string>;
    const std::string bf = "bank-forward", cf = "channel-forward", bb = "bank-back", cb = "channel-back";
    std::size_t phoneFrom = s.phoneCount();
    EXPECT_EQ(jump(29, 29), (V{bf, bf, bf, cf, cf, cf, cf, cf}));
    // The phone saw the position after every press.
    std::vector<int> positions;
    for (const auto& d : ofType(s.phoneReceived(), bankPositionType, phoneFrom)) positions.push_back(bankPos(d));
    for (int p : {8, 16, 24, 25, 26, 27, 28, 29}) {
        EXPECT_NE(std::find(positions.begin(), positions.end(), p), positions.end()) << p;
    }
    EXPECT_EQ(jump(100, 32), (V{bf}));  // clamped to the last position, 32
    EXPECT_EQ(jump(3, 3), (V{bb, bb, bb, cb, cb, cb, cb, cb}));
    EXPECT_EQ(jump(3, 3), V{});  // already there
}

TEST_F(SeekOverJack, QuickBankPressesAreServedByOneWorker) {
    const std::size_t from = s.eventCount();
    for (int i = 0; i < 3; ++i) {
        s.phoneSend({0x01, 0x0A, 0x03});
        std::this_thread::sleep_for(120ms);
    }
    ASSERT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, 18).empty(); }, 20s,
                            s.phoneCount()));
    const auto causes = s.bankCauses(from);
    const int bank = simBank(s);
    // Every press went the same way, none twice for one target: the bank stands where the presses add up to.
    EXPECT_GE(bank, 16);
    EXPECT_EQ(static_cast<int>(causes.size()) * 8, bank);
    EXPECT_EQ(std::count(causes.begin(), causes.end(), "bank-forward"), static_cast<long>(causes.size()));
    EXPECT_TRUE(s.phoneWait(
        [&](const std::vector<Bytes>& got) {
            const auto p = ofType(got, bankPositionType);
            return !p.empty() && bankPos(p.back()) == bank;
        },
        5s));
}

TEST(ScanOverJack, ThePhonesRescanMapsAgainAndIsRefusedWithAMessageOnceProToolsIsGone) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(5)), "");
    expectMappedAndHome(s, 5, 0);
    s.phoneSend({0x01, 0x0C});
    EXPECT_TRUE(s.waitLine(mapped(5), 30s, 1));
    s.idle(1500ms);
    s.killSimulator();
    s.idle(2500ms);  // the pings have stopped for longer than 2 s
    s.phoneSend({0x01, 0x0C});
    EXPECT_TRUE(s.waitLine("Scan: aborted (Pro Tools not connected)", 5s));
    EXPECT_EQ(s.countLines("▶ Scanning all tracks"), 2);
}

TEST(ScanOverJack, TheWatchdogRebuildsTheMapWhenTheStripsNoLongerMatchIt) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(20)), "");
    expectMappedAndHome(s, 20, 0);
    // Pro Tools renames a visible track: the window is found nowhere in the map any more.
    ASSERT_EQ(s.control("scribble 2 ZZZZ"), "ok");
    ASSERT_TRUE(s.waitLine("⚠ Position match keeps failing — rebuilding the track map", 15s)) << [&] {
        std::string all;
        for (const auto& l : s.receiverLines()) if (l.find("♥") == std::string::npos) all += l + "\n";
        return all + s.control("state");
    }();
    EXPECT_TRUE(s.waitLine(mapped(20), 60s, 1));
    EXPECT_EQ(s.countLines("Cannot determine bank position"), 0);
}

TEST(ScanOverJack, AScanRequestedDuringPlaybackIsPostponedOnceAndRunsAfterStop) {
    const std::string postponed = "Scan: postponed while playing/recording (runs automatically after stop)";
    SimOptions options = generatedSession(20);
    options.playing = true;
    CheckedSession s;
    ASSERT_EQ(s.start(options), "");
    ASSERT_TRUE(s.waitLine(postponed, 20s));
    // Every hello asks again while the map is empty; the message stays single.
    s.idle(4s);
    EXPECT_EQ(s.countLines(postponed), 1);
    EXPECT_EQ(s.countLines("▶ Scanning all tracks"), 0);
    ASSERT_EQ(s.control("transport stop"), "ok");
    EXPECT_TRUE(s.waitLine(mapped(20), 60s));
    EXPECT_EQ(s.countLines(postponed), 1);
}

TEST(AutomationOverJack, ThePhoneSetsAModeAndTheBackgroundPollFindsOneChangedInProTools) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(20)), "");
    expectMappedAndHome(s, 20, 0);
    const std::size_t from = s.eventCount();
    // Strip 2, mode switch 1: latch in Pro Tools' zone 0x18.
    s.phoneSend({0x01, 0x0F, 0x02, 0x01});
    ASSERT_TRUE(s.waitLine("← auto ch3 mode changed → latch", 10s));
    bool changed = false;
    const auto events = s.simEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].value("ev", "") == "auto-mode" && events[i].value("track", -1) == 2) {
            changed = events[i].value("to", "") == "latch";
        }
    }
    EXPECT_TRUE(changed);

    ASSERT_EQ(s.control("automation 5 trim-write"), "ok");
    const std::size_t phoneFrom = s.phoneCount();
    EXPECT_TRUE(s.phoneWait(
        [](const std::vector<Bytes>& got) {
            for (const auto& d : ofType(got, 28)) {
                if (d.size() >= 10 && d[4] == 3 && d[7] == 12) return true;
            }
            return false;
        },
        20s, phoneFrom));
    // Invalid requests are ignored before anything is pressed.
    const std::size_t before = s.eventCount();
    s.phoneSend({0x01, 0x0F, 0x10, 0x01});  // strip 16
    s.phoneSend({0x01, 0x0F, 0x02, 0x06});  // mode switch 6
    s.idle(1s);
    for (const auto& e : [&] { auto v = s.simEvents(); return std::vector(v.begin() + static_cast<long>(before), v.end()); }()) {
        EXPECT_NE(e.value("ev", ""), "auto-mode") << e.dump();
    }
}

TEST(CaptureOverJack, ARangePartlyOutsideTheWindowIsWalkedAndTheBankReturns) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(40)), "");
    expectMappedAndHome(s, 40, 0);
    ASSERT_EQ(s.control("automation 35 touch"), "ok");
    const std::size_t from = s.eventCount();
    const std::size_t phoneFrom = s.phoneCount();
    s.phoneSend({0x01, 0x24, 0x00, 30, 20});
    ASSERT_TRUE(s.waitLine("✓ Captured auto/pan for visible range 31–40", 60s));
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 20s));
    std::vector<int> stops;
    const auto events = s.simEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].value("ev", "") == "bank") stops.push_back(events[i].value("to", -1));
    }
    EXPECT_NE(std::find(stops.begin(), stops.end(), 30), stops.end());
    EXPECT_NE(std::find(stops.begin(), stops.end(), 32), stops.end());
    // The session modes reach the phone: track 35 touch (2), in the chunk that starts at 0.
    EXPECT_TRUE(s.phoneWait(
        [](const std::vector<Bytes>& got) {
            for (const auto& d : ofType(got, 30)) {
                if (d.size() > 5 + 35 && d[2] == 0 && d[3] == 0 && d[5 + 35] == 2) return true;
            }
            return false;
        },
        10s, phoneFrom));
    // A count of 0 captures the one track at the start.
    const std::size_t single = s.eventCount();
    s.phoneSend({0x01, 0x24, 0x00, 10, 0});
    ASSERT_TRUE(s.waitLine("✓ Captured auto/pan for visible range 11–11", 30s));
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 20s));
    // Strip 0 (track 10) is probed; the other strips of that window (11-17) are not. The polls after the
    // capture probe the home window, 0-7.
    std::map<int, int> holds;
    const auto singleEvents = s.simEvents();
    for (std::size_t i = single; i < singleEvents.size(); ++i) {
        if (singleEvents[i].value("ev", "") == "auto-hold") ++holds[singleEvents[i].value("track", -1)];
    }
    EXPECT_EQ(holds[10], 1);
    for (int t = 11; t <= 17; ++t) EXPECT_EQ(holds.count(t), 0u) << t;
    // An empty range does nothing at all.
    s.phoneSend({0x01, 0x24, 0x00, 45, 3});
    s.idle(1500ms);
    EXPECT_EQ(s.countLines("✓ Captured auto/pan"), 2);
}

TEST(GroupOverJack, FadersAndModesReachMembersOutsideTheWindowOnceEach) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(40)), "");
    expectMappedAndHome(s, 40, 0);
    std::size_t from = s.eventCount();
    // Members 2 (visible), 20 (outside) and 99 (not in the session).
    s.phoneSend({0x01, 0x23, 3, 0, 2, 0x1F, 0xFF, 0, 20, 0x0F, 0xFF, 0, 99, 0x3F, 0xFF});
    ASSERT_TRUE(s.waitLine("✓ Applied faders to 2 group tracks outside the window", 30s));
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 20s));
    std::map<int, int> faderMoves;
    auto events = s.simEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].value("ev", "") == "fader") ++faderMoves[events[i].value("track", -1)];
    }
    EXPECT_EQ(faderMoves, (std::map<int, int>{{2, 1}, {20, 1}}));

    from = s.eventCount();
    // Mode switch 4 (write) for 5, 5 again, 20 and 99.
    s.phoneSend({0x01, 0x20, 4, 4, 0, 5, 0, 5, 0, 20, 0, 99});
    ASSERT_TRUE(s.waitLine("✓ Applied automation mode to 2 group tracks", 30s));
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 20s));
    std::map<int, std::string> modes;
    std::map<int, int> presses;
    events = s.simEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].value("ev", "") != "auto-mode") continue;
        modes[events[i].value("track", -1)] = events[i].value("to", "");
        ++presses[events[i].value("track", -1)];
    }
    EXPECT_EQ(modes, (std::map<int, std::string>{{5, "write"}, {20, "write"}}));
    EXPECT_EQ(presses, (std::map<int, int>{{5, 1}, {20, 1}}));
    // A mode switch above 5 is refused before anything is queued.
    s.phoneSend({0x01, 0x20, 6, 1, 0, 5});
    s.idle(1500ms);
    EXPECT_EQ(s.countLines("✓ Applied automation mode"), 1);
}

// With surface B online the window is 16 wide: strips 8-15 are driven through surface B's engine.
TEST(GroupOverJack, MembersOnStripsNineToSixteenAreDrivenThroughSurfaceB) {
    SimOptions options = generatedSession(40);
    options.surfaces = 2;
    CheckedSession s;
    ASSERT_EQ(s.start(options), "");
    expectMappedAndHome(s, 40, 0);
    ASSERT_EQ(s.simState().value("width", 0), 16);
    std::size_t from = s.eventCount();
    s.phoneSend({0x01, 0x23, 1, 0, 10, 0x20, 0x00});  // group fader for track 10: strip 10
    ASSERT_TRUE(s.waitLine("✓ Applied faders to 1 group tracks outside the window", 30s));
    s.phoneSend({0x01, 0x20, 4, 1, 0, 12});  // group write for track 12: strip 12
    ASSERT_TRUE(s.waitLine("✓ Applied automation mode to 1 group tracks", 30s));
    s.phoneSend({0x01, 0x0F, 13, 1});  // the phone sets strip 13 to latch
    ASSERT_TRUE(s.waitLine("← auto ch14 mode changed → latch", 30s));
    std::vector<std::string> seen;
    const auto events = s.simEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        const auto& e = events[i];
        const std::string ev = e.value("ev", "");
        if (ev == "fader" || ev == "auto-mode") {
            seen.push_back(ev + " " + e.value("surface", "") + " track " + std::to_string(e.value("track", -1)));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"fader B track 10", "auto-mode B track 12", "auto-mode B track 13"}));
    EXPECT_TRUE(s.bankCauses(from).empty());  // every member was inside the 16-wide window
}

// Pro Tools quits in the middle of a job: the job ends within its own limits and the receiver goes on.
TEST(FaultsOverJack, AScanWhoseProToolsStopsAnsweringEndsAndTheReceiverKeepsWorking) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(130, 64)), "");
    ASSERT_TRUE(s.waitLine("▶ Scanning all tracks", 30s));
    s.idle(3s);
    s.killSimulator();
    EXPECT_TRUE(s.waitLine("✓ Mapped all ", 40s));
    const std::size_t phoneFrom = s.phoneCount();
    EXPECT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, 0x7F).empty(); }, 5s, phoneFrom));
    EXPECT_TRUE(s.receiverRunning());
}

TEST(FaultsOverJack, ASeekWhoseProToolsStopsAnsweringEndsAndTheReceiverKeepsWorking) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(130)), "");
    expectMappedAndHome(s, 130, 0);
    const std::size_t from = s.eventCount();
    const std::size_t phoneFrom = s.phoneCount();
    s.phoneSend({0x01, 0x0B, 0x00, 120});
    ASSERT_TRUE(s.simWait([&](const nlohmann::json&) { return !s.bankCauses(from).empty(); }, 10s));
    s.killSimulator();
    // The end burst: fader positions flow again once the seek is over.
    EXPECT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, 18).empty(); }, 30s, phoneFrom));
    const std::size_t later = s.phoneCount();
    EXPECT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, 0x7F).empty(); }, 5s, later));
    EXPECT_TRUE(s.receiverRunning());
}

// Every bank job at once, with phone traffic and pings: the jobs finish, and a later jump still lands.
TEST(ConcurrencyOverJack, ScanSeekCaptureAndGroupJobsOverlapWithPhoneTraffic) {
    CheckedSession s;
    ASSERT_EQ(s.start(generatedSession(40)), "");
    ASSERT_TRUE(s.waitLine("▶ Scanning all tracks", 30s));
    s.phoneSend({0x01, 0x0C});                      // rescan while scanning: ignored
    s.phoneSend({0x01, 0x0B, 0x00, 20});            // jump while scanning: ignored
    ASSERT_TRUE(s.waitLine(mapped(40), 60s));
    s.idle(1500ms);
    s.phoneSend({0x01, 0x24, 0x00, 10, 12});                    // capture 10-21
    s.phoneSend({0x01, 0x23, 2, 0, 30, 0x20, 0x00, 0, 1, 0x10, 0x00});  // group faders 1 and 30
    s.phoneSend({0x01, 0x0B, 0x00, 25});                        // jump
    for (int i = 0; i < 3; ++i) s.phoneSend({0x01, 0x0A, static_cast<std::uint8_t>(i % 4)});
    s.phoneSend({0x01, 0x0F, 0x01, 0x02});                      // strip 1 to read
    s.phoneSend({0x01, 0x20, 4, 2, 0, 3, 0, 33});               // group write on 3 and 33
    for (int i = 0; i < 20; ++i) s.phoneSend({0x01, 0x01, static_cast<std::uint8_t>(i % 8), 0x10, 0x00});
    EXPECT_TRUE(s.waitLine("✓ Captured auto/pan for visible range 11–22", 60s));
    EXPECT_TRUE(s.waitLine("✓ Applied faders to 2 group tracks outside the window", 60s));
    EXPECT_TRUE(s.waitLine("✓ Applied automation mode to 2 group tracks", 60s));
    EXPECT_TRUE(s.waitLine("← auto ch2 mode changed →", 30s));
    EXPECT_EQ(s.countLines(mapped(40)), 1);
    s.idle(3s);
    s.phoneSend({0x01, 0x0B, 0x00, 12});
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 12; }, 30s))
        << "bank " << simBank(s);
    EXPECT_TRUE(s.receiverRunning());
}

}  // namespace
}  // namespace krv::test
