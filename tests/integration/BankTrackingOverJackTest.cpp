// Whole-session bank tracking against the simulated Pro Tools over a private JACK server: the scan,
// seeks with their exact presses, the watchdog, automation modes, captures and group operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "integration/BankSessionHarness.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t bankPositionType = 22;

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
}

struct SessionCase {
    int tracks;
    int home;
};

class ScanSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ScanSession, IsMappedAndTheBankReturnsHome) {
    const SessionCase c = GetParam();
    BankSession s;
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
    BankSession s;
    ASSERT_EQ(s.start(fileSession({"", "", "", "", "", ""})), "");
    ASSERT_TRUE(s.waitLine(mapped(0), 60s));
    EXPECT_TRUE(s.waitLine("Cannot determine bank position, rescanning…", 5s));
    EXPECT_TRUE(s.waitLine(mapped(0), 60s, 1));
    EXPECT_TRUE(s.waitLine("Cannot determine bank position (map does not match the display)", 5s));
    EXPECT_EQ(s.countLines("Cannot determine bank position, rescanning…"), 1);
}

TEST(ScanOverJack, TwoBanksSharingABoundaryNameAreJoinedOverThatName) {
    // Tracks 7 and 8 show the same name on both sides of the first bank boundary.
    BankSession s;
    ASSERT_EQ(s.start(fileSession({"A0", "A1", "A2", "A3", "A4", "A5", "A6", "Gtr", "Gtr", "B1", "B2", "B3"})), "");
    ASSERT_TRUE(s.waitLine(mapped(11), 60s));
    EXPECT_TRUE(s.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 20s));
}

class SeekOverJack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(s.start(generatedSession(40)), "");
        expectMappedAndHome(s, 40, 0);
        // Let the end of the scan and its first polls pass.
        s.idle(1500ms);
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

    BankSession s;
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

}  // namespace
}  // namespace krv::test
