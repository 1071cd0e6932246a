// The receiver and the simulated Pro Tools as separate processes on one desktop: the simulator shows
// its windows (--windows), PTSL is off, and the receiver reads full names and comments over the
// accessibility bus and drives the Peripherals dialog when its own "Reconnect to PT" button is pressed
// (pressed over the same bus, as a user's click would). Runs in a private network namespace, display
// and session bus (see CMakeLists.txt): nothing else answers on the PTSL port there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"
#include "ax/AtspiAccessibility.h"
#include "integration/BankSessionHarness.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

struct Track {
    std::string name;
    std::string comment;
};

const std::vector<Track> kTracks = {
    {"Kick In", "inside, d112"}, {"Snare Top", ""},   {"Bass DI", "before amp"},
    {"Gtr L", ""},               {"Gtr R", "ダブル"}, {"Lead Vox", "take 3 comp"},
};

std::string sessionJson() {
    nlohmann::json tracks = nlohmann::json::array();
    for (const Track& t : kTracks) tracks.push_back({{"name", t.name}, {"comment", t.comment}});
    return nlohmann::json{{"tracks", tracks}}.dump();
}

bool receiverIsJapanese() {
    const char* language = std::getenv("LANGUAGE");
    return language != nullptr && std::string(language).rfind("ja", 0) == 0;
}

std::string pick(const char* ja, const char* en) { return receiverIsJapanese() ? ja : en; }

struct RowText {
    std::string name;
    std::string comment;
};

// Type 27: index at 2-3, name length at 16, the name, then the comment behind its length.
std::map<int, RowText> latestRows(const std::vector<Bytes>& datagrams) {
    std::map<int, RowText> rows;
    for (const Bytes& d : ofType(datagrams, 0x1B)) {
        if (d.size() < 18) continue;
        const std::size_t n = d[16];
        if (d.size() < 18 + n || d.size() != 18 + n + d[17 + n]) continue;
        rows[(d[2] << 8) | d[3]] = RowText{std::string(d.begin() + 17, d.begin() + 17 + static_cast<long>(n)),
                                           std::string(d.begin() + 18 + static_cast<long>(n), d.end())};
    }
    return rows;
}

bool rowsMatch(const std::map<int, RowText>& rows, const std::vector<Track>& tracks) {
    if (rows.size() < tracks.size()) return false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto it = rows.find(static_cast<int>(i));
        if (it == rows.end() || it->second.name != tracks[i].name || it->second.comment != tracks[i].comment) {
            return false;
        }
    }
    return true;
}

// The receiver's own window button, found and pressed over the bus as an assistive tool would.
bool pressReceiverButton(Accessibility& bus, const std::string& title) {
    for (ProcessID pid : bus.runningApplications("korvane-receiver")) {
        const AXElement app = bus.applicationElement(pid);
        for (const AXElement& window : ax::elementList(bus, app, ax::windowsAttribute)) {
            std::vector<AXElement> queue{window};
            for (std::size_t i = 0; i < queue.size() && i < 2000; ++i) {
                if (ax::textOrEmpty(bus, queue[i], ax::roleAttribute) == ax::buttonRole &&
                    ax::textOrEmpty(bus, queue[i], ax::titleAttribute) == title) {
                    bus.press(queue[i]);
                    return true;
                }
                for (AXElement& kid : ax::children(bus, queue[i])) queue.push_back(std::move(kid));
            }
        }
    }
    return false;
}

class WindowsOverAtspi : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        options.sessionJson = sessionJson();
        options.simArgs = {"--windows", "--windows-language", receiverIsJapanese() ? "ja" : "en"};
        options.receiverWindow = true;
        options.receiverEnv = {std::string("LANGUAGE=") + (receiverIsJapanese() ? "ja_JP" : "en_US"),
                               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
        const std::string error = session.start(options);
        ASSERT_EQ(error, "") << error;
    }

    std::string receiverLog() {
        std::string all;
        for (const std::string& line : session.receiverLines()) all += line + "\n";
        return all;
    }

    BankSession session;
};

TEST_F(WindowsOverAtspi, FullNamesAndCommentsComeFromTheSimulatorsWindows) {
    ASSERT_TRUE(session.phoneWait([](const std::vector<Bytes>& got) { return rowsMatch(latestRows(got), kTracks); },
                                  60s))
        << receiverLog();

    // A comment typed "in Pro Tools" shows in its Mix window and reaches the phone at a later read.
    ASSERT_EQ(session.control("comment 2 after the amp, re-amped"), "ok");
    std::vector<Track> edited = kTracks;
    edited[2].comment = "after the amp, re-amped";
    const std::size_t from = session.phoneCount();
    EXPECT_TRUE(session.phoneWait(
        [&](const std::vector<Bytes>& got) {
            auto rows = latestRows(std::vector<Bytes>(got.begin() + static_cast<long>(from), got.end()));
            return rows.count(2) != 0 && rows[2].comment == edited[2].comment;
        },
        60s))
        << receiverLog();
}

TEST_F(WindowsOverAtspi, ReconnectPressedInTheReceiversWindowConfirmsThePeripheralsDialog) {
    // Mapped means Pro Tools drives the surfaces; then it stops pinging.
    ASSERT_TRUE(session.phoneWait([](const std::vector<Bytes>& got) { return rowsMatch(latestRows(got), kTracks); },
                                  60s))
        << receiverLog();
    ASSERT_EQ(session.control("pings off"), "ok");

    // Pressed until the receiver has noticed the link is down (before that it only says it is
    // connected); each press waits a while for the line that says the reconnect started.
    auto bus = makeAtspiAccessibility();
    const std::string button = pick("PT に再接続", "Reconnect to PT");
    const std::string started = pick("→ PT のペリフェラル画面を開閉して、ポートを掴み直させます…",
                                     "→ Opening and closing PT's Peripherals dialog so it re-grabs the ports…");
    bool reconnecting = false;
    for (int attempt = 0; attempt < 20 && !reconnecting; ++attempt) {
        ASSERT_TRUE(pressReceiverButton(*bus, button)) << "no \"" << button << "\" button on the bus\n" << receiverLog();
        reconnecting = session.waitLine(started, 1s);
    }
    ASSERT_TRUE(reconnecting) << receiverLog();

    EXPECT_TRUE(session.waitLine(pick("✓ ペリフェラル画面を開閉しました（PT が MIDI ポートを掴み直します）",
                                      "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)"),
                                 20s))
        << receiverLog();
    EXPECT_TRUE(session.waitLine(pick("✓ HUI 復帰を確認しました（ping 再開）", "✓ HUI connection restored (ping resumed)"),
                                 15s))
        << receiverLog();
    bool regrabbed = false;
    for (const auto& event : session.simEvents()) regrabbed = regrabbed || event.value("ev", "") == "regrab";
    EXPECT_TRUE(regrabbed);
    EXPECT_TRUE(session.simState().value("pinging", false));
}

TEST_F(WindowsOverAtspi, TheSimulatorGoingAwayMidSessionLeavesTheReceiverRunning) {
    ASSERT_TRUE(session.phoneWait([](const std::vector<Bytes>& got) { return rowsMatch(latestRows(got), kTracks); },
                                  60s))
        << receiverLog();
    session.killSimulator();
    // Reads now find no Pro Tools; the receiver keeps serving the phone.
    session.idle(4s);
    EXPECT_TRUE(session.receiverRunning()) << receiverLog();
    const std::size_t from = session.phoneCount();
    session.idle(2s);
    EXPECT_GT(session.phoneCount(), from) << "the phone is no longer answered";
}

}  // namespace
}  // namespace krv::test
