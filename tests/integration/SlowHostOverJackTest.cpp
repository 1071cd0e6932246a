// Scans against a HUI host that answers bank moves and names late, with jitter (the simulator's
// --slow): the map is exact or the scan says it failed, the bank goes back to where it was, and the
// phone is never told a bank position the host does not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "integration/BankSessionHarness.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t bankPositionType = 22;
const std::string mismatchLine = "Cannot determine bank position (map does not match the display)";

class CheckedSession : public BankSession {
public:
    ~CheckedSession() { EXPECT_EQ(stopReceiverForReports(), ""); }
};

struct SlowCase {
    int slowMs;
    int tracks;
    int home;
};
void PrintTo(const SlowCase& c, std::ostream* os) {
    *os << "--slow " << c.slowMs << ", " << c.tracks << " tracks, home " << c.home;
}

// The track counts of every "✓ Mapped all N tracks" line so far.
std::vector<int> mappedCounts(BankSession& s) {
    static const std::regex mapped("✓ Mapped all ([0-9]+) tracks");
    std::vector<int> counts;
    for (const auto& line : s.receiverLines()) {
        std::smatch m;
        if (std::regex_search(line, m, mapped)) counts.push_back(std::stoi(m[1]));
    }
    return counts;
}

std::string lastLines(BankSession& s) {
    // The fader echoes of every bank move would bury the lines that tell what happened.
    std::vector<std::string> lines;
    for (const auto& line : s.receiverLines()) {
        if (line.find("← PT fader") == std::string::npos) lines.push_back(line);
    }
    std::string text;
    for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

class SlowHostScan : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowHostScan, MapsExactlyOrSaysSoAndReturnsHome) {
    const SlowCase c = GetParam();
    CheckedSession s;
    SimOptions options;
    options.tracks = c.tracks;
    options.homeBank = c.home;
    options.slowMs = c.slowMs;
    ASSERT_EQ(s.start(options), "");

    // The first scan's verdict: its map line, then (for a wrong map) the failure notice at once.
    ASSERT_TRUE(s.waitLine("✓ Mapped all ", 180s)) << lastLines(s);
    const std::string exact = "✓ Mapped all " + std::to_string(c.tracks) + " tracks";
    if (s.countLines(exact) == 0) {
        EXPECT_TRUE(s.waitLine("Cannot determine bank position", 10s)) << "a wrong map nobody was told about:\n"
                                                                        << lastLines(s);
        // The one rescan ends with an exact map or the mismatch line.
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (s.countLines(exact) == 0 && s.countLines(mismatchLine) == 0 && std::chrono::steady_clock::now() < deadline) {
            s.idle(500ms);
        }
    }

    // Let the scan's walk home and its end step pass.
    EXPECT_TRUE(s.simWait([&](const nlohmann::json& st) { return st.value("bank", -1) == c.home; }, 30s))
        << "bank " << s.simState().value("bank", -1) << " instead of " << c.home;
    s.idle(3s);

    // A wrong map never stands unreported: every map of the wrong size is followed by a rescan
    // notice or the mismatch line.
    const std::vector<int> counts = mappedCounts(s);
    const bool failed = s.countLines(mismatchLine) > 0;
    const int wrong = static_cast<int>(std::count_if(counts.begin(), counts.end(), [&](int n) { return n != c.tracks; }));
    EXPECT_LE(wrong, s.countLines("Cannot determine bank position")) << lastLines(s);
    if (!failed) {
        EXPECT_EQ(counts.back(), c.tracks) << lastLines(s);
    }

    // What the phone was told last is where the host really is (or unknown after a failure).
    const int simBankNow = s.simState().value("bank", -1);
    EXPECT_EQ(simBankNow, c.home);
    ASSERT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, bankPositionType).empty(); }, 10s));
    const auto positions = ofType(s.phoneReceived(), bankPositionType);
    const int told = bankPos(positions.back());
    std::string history;
    for (const auto& p : positions) history += std::to_string(bankPos(p)) + " ";
    if (failed) {
        EXPECT_TRUE(told == 65535 || told == simBankNow) << "told " << history << "\n" << lastLines(s);
    } else {
        EXPECT_EQ(told, simBankNow) << "told " << history << "\n" << lastLines(s);
    }
}

using Presses = std::vector<std::string>;
const std::string bf = "bank-forward", cf = "channel-forward", bb = "bank-back", cb = "channel-back";

struct Jump {
    int index;
    int arrived;
    Presses presses;
};

// Jumps in turn: the presses never pass the target, the host ends there, and the last position the
// phone hears is the host's. `catchUp`: how long the host's strips may take to show the target after
// the seek's end (the phone hears "unknown" meanwhile).
void expectJumpsEndAtTheirTargets(BankSession& s, const std::vector<Jump>& jumps, std::chrono::seconds catchUp = 0s) {
    for (const auto& j : jumps) {
        const std::size_t from = s.eventCount();
        const std::size_t phoneFrom = s.phoneCount();
        s.phoneSend({0x01, 0x0B, static_cast<std::uint8_t>(j.index >> 8), static_cast<std::uint8_t>(j.index & 0xFF)});
        EXPECT_TRUE(s.simWait([&](const nlohmann::json& st) { return st.value("bank", -1) == j.arrived; }, 20s))
            << "jump " << j.index;
        // The seek's end burst re-sends the faders; give the verification its time as well.
        EXPECT_TRUE(s.phoneWait([](const std::vector<Bytes>& got) { return !ofType(got, 18).empty(); }, 30s, phoneFrom));
        s.idle(2s);
        if (catchUp > 0s) {
            EXPECT_TRUE(s.phoneWait(
                [&](const std::vector<Bytes>& got) {
                    const auto told = ofType(got, bankPositionType);
                    return !told.empty() && bankPos(told.back()) == j.arrived;
                },
                catchUp, phoneFrom))
                << "jump " << j.index;
        }
        EXPECT_EQ(s.bankCauses(from), j.presses) << "jump " << j.index;
        EXPECT_EQ(s.simState().value("bank", -1), j.arrived) << "jump " << j.index;
        const auto positions = ofType(s.phoneReceived(), bankPositionType, phoneFrom);
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(bankPos(positions.back()), j.arrived) << "jump " << j.index << "\n" << lastLines(s);
    }
}

// A host that shows each bank 150-450 ms late.
TEST(SlowHostSeek, JumpsEndAtTheTargetWithoutOvershoot) {
    CheckedSession s;
    SimOptions options;
    options.tracks = 40;
    options.slowMs = 300;
    ASSERT_EQ(s.start(options), "");
    ASSERT_TRUE(s.waitLine("✓ Mapped all 40 tracks", 120s)) << lastLines(s);
    ASSERT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 30s));
    s.idle(3s);
    expectJumpsEndAtTheirTargets(s, {
                                        {29, 29, Presses{bf, bf, bf, cf, cf, cf, cf, cf}},
                                        {3, 3, Presses{bb, bb, bb, cb, cb, cb, cb, cb}},
                                        {100, 32, Presses{bf, bf, bf, bf}},  // clamped to the last position
                                    });
}

// A host that turns slow after the scan and then answers 0.75-2.25 s late, beyond the wait for a
// bank's answer: the seek presses no more than the jump and the phone hears the target once the
// strips show it.
TEST(SlowHostSeek, AHostLaterThanTheAnswerLimitIsNotPressedPastTheTarget) {
    CheckedSession s;
    SimOptions options;
    options.tracks = 40;
    ASSERT_EQ(s.start(options), "");
    ASSERT_TRUE(s.waitLine("✓ Mapped all 40 tracks", 120s)) << lastLines(s);
    ASSERT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 30s));
    s.idle(3s);
    ASSERT_EQ(s.control("slow 1500"), "ok");
    expectJumpsEndAtTheirTargets(s,
                                 {
                                     {29, 29, Presses{bf, bf, bf, cf, cf, cf, cf, cf}},
                                     {3, 3, Presses{bb, bb, bb, cb, cb, cb, cb, cb}},
                                     {100, 32, Presses{bf, bf, bf, bf}},
                                 },
                                 30s);
}

std::string caseName(const ::testing::TestParamInfo<SlowCase>& p) {
    return "Slow" + std::to_string(p.param.slowMs) + "ms" + std::to_string(p.param.tracks) + "Tracks" +
           (p.param.home == 0 ? "FromTheFirstBank" : "");
}

#ifdef KRV_SLOW_HOST_ALL
INSTANTIATE_TEST_SUITE_P(AllCombinations, SlowHostScan,
                         ::testing::Values(SlowCase{150, 20, 8}, SlowCase{150, 40, 16}, SlowCase{150, 130, 64},
                                           SlowCase{300, 20, 8}, SlowCase{300, 40, 16}, SlowCase{300, 130, 64},
                                           // No answer seen before the first bank's press changes nothing.
                                           SlowCase{150, 20, 0}, SlowCase{300, 40, 0}, SlowCase{300, 130, 0},
                                           // Answers later than the first bank's reads last: walked twice.
                                           SlowCase{600, 40, 16}),
                         caseName);
#else
// CI: one session size per delay; the long run covers all six combinations.
INSTANTIATE_TEST_SUITE_P(Ci, SlowHostScan,
                         ::testing::Values(SlowCase{150, 40, 16}, SlowCase{300, 20, 8}, SlowCase{300, 40, 0}), caseName);
#endif

}  // namespace
}  // namespace krv::test
