// The receiver executable across the life of its MIDI system and at quitting: a JACK server that
// starts late, stops and starts again while a phone is connected; and SIGTERM while JACK is gone,
// while a PTSL call hangs or during a scan, which must still end it within 2 s with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faults/ReceiverRig.h"
#include "net/NetnsLab.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int sessionTracks = 12;
const std::string createdLine = "✓ Virtual MIDI 'Korvane' + 'Korvane B' created (ch 1-8 + 9-16)";
const std::string waitingLine = "⏳ Waiting for MIDI (retrying every 2 s)";
const std::string lostLine = "⚠️ Virtual MIDI ports lost (the JACK server went away)";
const std::string mappedLine = "✓ Mapped all 12 tracks";

std::string lastLines(ReceiverRig& rig) {
    const auto& lines = rig.receiverLines();
    std::string text;
    for (std::size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

// The simulator's own account of its MIDI link (opened, closed, connected, link up or down).
std::string lastSimEvents(ReceiverRig& rig) {
    std::string text;
    for (const auto& event : rig.simEvents()) {
        const std::string kind = event.value("ev", "");
        if (kind.rfind("jack", 0) == 0 || kind == "connect" || kind.rfind("link", 0) == 0) text += event.dump() + "\n";
    }
    return text;
}

// The strip-name datagrams (type 16: strip, four name bytes) the phone received.
std::vector<std::string> stripNames(const std::vector<Bytes>& datagrams, int strip) {
    std::vector<std::string> names;
    for (const Bytes& d : ofType(datagrams, 16)) {
        if (d.size() == 7 && d[2] == strip) names.emplace_back(d.begin() + 3, d.end());
    }
    return names;
}

TEST(MidiComesBack, AServerThatStartsLateStopsAndStartsAgainGetsThePortsEachTimeAndThePhoneKeepsItsStrips) {
    ReceiverRig rig;
    ASSERT_EQ(rig.startReceiver({}), "");
    ASSERT_TRUE(rig.waitLine("✗ MIDI failed: no JACK server is running (JACK_DEFAULT_SERVER=" + rig.jackName() + ")", 5s))
        << lastLines(rig);
    ASSERT_TRUE(rig.waitLine(waitingLine, 1s)) << lastLines(rig);
    EXPECT_TRUE(rig.helloAnswered());  // the phone link does not wait for MIDI
    rig.idle(3s);

    ASSERT_EQ(rig.startJack(), "");
    const auto firstStart = Steady::now();
    ASSERT_TRUE(rig.waitLine(createdLine, 5s)) << lastLines(rig);
    EXPECT_LT(Steady::now() - firstStart, 5s);
    ASSERT_EQ(rig.startSim({"--tracks", std::to_string(sessionTracks), "--surfaces", "1", "--no-ptsl"}), "");
    ASSERT_TRUE(rig.waitLine(mappedLine, 60s)) << lastLines(rig);
    ASSERT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);

    rig.stopJack();
    ASSERT_TRUE(rig.waitLine(lostLine, 5s)) << lastLines(rig);
    ASSERT_TRUE(rig.waitLine(waitingLine, 3s, 1)) << lastLines(rig);
    EXPECT_TRUE(rig.helloAnswered());
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);
    EXPECT_TRUE(rig.receiverShmEntries().empty()) << ::testing::PrintToString(rig.receiverShmEntries());

    ASSERT_EQ(rig.startJack(), "");
    const auto secondStart = Steady::now();
    ASSERT_TRUE(rig.waitLine(createdLine, 5s, 1)) << lastLines(rig);
    EXPECT_LT(Steady::now() - secondStart, 5s);
    // The simulator finds the new ports, pings again and is answered.
    const int replies = rig.simState()["surfaces"][0].value("replies", 0);
    EXPECT_TRUE(rig.simWait([&](const nlohmann::json& s) { return s["surfaces"][0].value("replies", 0) > replies + 2; },
                            15s))
        << lastSimEvents(rig);
    // The map and the phone's strips survived; names typed in Pro Tools reach the phone again.
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);
    ASSERT_EQ(rig.control("scribble 1 Bk2x"), "ok");
    // Generous: on two busy cores the simulator may take a while to send strip data again.
    bool renamed = false;
    for (int round = 0; round < 30 && !renamed; ++round) {
        const auto names = stripNames(rig.idle(1s), 1);
        renamed = !names.empty() && names.back() == "Bk2x";
    }
    EXPECT_TRUE(renamed) << lastLines(rig) << lastSimEvents(rig);
    EXPECT_EQ(rig.countLines("✗ MIDI failed"), 2) << lastLines(rig);  // once per outage

    const auto [status, reports] = rig.stopReceiver();
    EXPECT_EQ(status, std::optional<int>(0)) << lastLines(rig);
    EXPECT_EQ(reports, "");
}

// A network namespace with its own loopback, for a PTSL listener on the fixed port 31416.
class PrivateLoopback {
public:
    PrivateLoopback() : name_("krv-quit-" + std::to_string(::getpid())) {
        made_ = runProgram({findProgram("ip"), "netns", "add", name_}) &&
                runProgram({findProgram("ip"), "-n", name_, "link", "set", "lo", "up"});
    }
    ~PrivateLoopback() {
        if (made_) runProgram({findProgram("ip"), "netns", "delete", name_});
    }
    PrivateLoopback(const PrivateLoopback&) = delete;
    PrivateLoopback& operator=(const PrivateLoopback&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
};

// Accepts PTSL connections on 127.0.0.1:31416, reads what comes and never answers.
constexpr const char* silentPTSL = R"(
import socket, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 31416))
s.listen(16)
print("listening", flush=True)
def drain(c):
    while c.recv(65536):
        print("request bytes", flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=drain, args=(c,), daemon=True).start()
)";

enum class QuitWhile { jackStopped, jackKilled, ptslHangs, scanning };

struct QuitCase {
    const char* label;
    QuitWhile state;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.label; }

class QuitIsBounded : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitIsBounded, SigtermEndsTheReceiverWithinTwoSecondsWithStatusZero) {
    const QuitCase& c = GetParam();
    ReceiverRig rig;
    ReceiverRig::ReceiverOptions options;
    std::unique_ptr<PrivateLoopback> loopback;
    std::unique_ptr<ChildProcess> listener;
    if (c.state == QuitWhile::ptslHangs) {
        loopback = std::make_unique<PrivateLoopback>();
        if (!loopback->made()) GTEST_SKIP() << "no network namespace can be made here";
        std::string error;
        listener = ChildProcess::spawn(SpawnOptions{{findProgram("python3"), "-c", silentPTSL}, {}, loopback->name(), false}, error);
        ASSERT_TRUE(listener) << error;
        ASSERT_TRUE(listener->waitForLine(ChildProcess::Stream::out, "listening", 10s))
            << listener->readLine(ChildProcess::Stream::err, 1s).value_or("");
        options.netns = loopback->name();
    }
    ASSERT_EQ(rig.startJack(), "");
    const int tracks = c.state == QuitWhile::scanning ? 130 : sessionTracks;
    ASSERT_EQ(rig.startSim({"--tracks", std::to_string(tracks), "--surfaces", "1", "--no-ptsl"}), "");
    ASSERT_EQ(rig.startReceiver(options), "");
    ASSERT_TRUE(rig.waitLine(createdLine, 10s)) << lastLines(rig);

    switch (c.state) {
        case QuitWhile::jackStopped:
            rig.stopJack();
            ASSERT_TRUE(rig.waitLine(lostLine, 5s)) << lastLines(rig);
            break;
        case QuitWhile::jackKilled:
            // SIGTERM follows at once, before the receiver may have noticed.
            rig.killJack();
            break;
        case QuitWhile::ptslHangs:
            ASSERT_TRUE(listener->waitForLine(ChildProcess::Stream::out, "request bytes", 60s)) << lastLines(rig);
            break;
        case QuitWhile::scanning:
            ASSERT_TRUE(rig.waitLine("▶ Scanning all tracks", 30s)) << lastLines(rig);
            std::this_thread::sleep_for(300ms);
            ASSERT_EQ(rig.countLines("✓ Mapped all"), 0) << "the scan ended before the quit";
            break;
    }

    const auto asked = Steady::now();
    const auto [status, reports] = rig.stopReceiver();
    const auto took = Steady::now() - asked;
    EXPECT_EQ(status, std::optional<int>(0)) << lastLines(rig);
    EXPECT_LT(took, 2s) << lastLines(rig);
    EXPECT_EQ(reports, "");
    // Whatever did not close in time is named.
    for (const auto& line : rig.receiverLines()) {
        if (line.starts_with("✗ Quit: ")) {
            EXPECT_NE(line.find(" did not close within 1.5 s"), std::string::npos) << line;
        }
    }
    if (c.state != QuitWhile::ptslHangs && c.state != QuitWhile::scanning) {
        EXPECT_TRUE(rig.receiverShmEntries().empty()) << ::testing::PrintToString(rig.receiverShmEntries());
    }
    if (listener) listener->stop();
}

INSTANTIATE_TEST_SUITE_P(States, QuitIsBounded,
                         ::testing::Values(QuitCase{"JackStopped", QuitWhile::jackStopped},
                                           QuitCase{"JackKilled", QuitWhile::jackKilled},
                                           QuitCase{"PTSLCallHangs", QuitWhile::ptslHangs},
                                           QuitCase{"Scanning", QuitWhile::scanning}),
                         [](const ::testing::TestParamInfo<QuitCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace krv::test
