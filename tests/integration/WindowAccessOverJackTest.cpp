// The receiver model and the simulated Pro Tools in one process on a private JACK server, the
// simulator's window tree as the receiver's accessibility layer and no PTSL: full names and comments
// come from the windows and reach a phone, and the reconnect action drives the Peripherals dialog
// until the simulator re-grabs the ports and pings again.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "EventLog.h"
#include "Simulator.h"
#include "hui/MIDIBackend.h"
#include "model/ReceiverModel.h"
#include "net/LoopbackPhone.h"
#include "net/UDPServer.h"
#include "runtime/MainLoop.h"
#include "runtime/WorkerPool.h"
#include "support/JackServer.h"
#include "support/TestTiming.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SessionTrack {
    std::string name;
    std::string comment;
};

// Fewer tracks than one bank, so the receiver's scan maps the session in a few presses.
const std::vector<SessionTrack> kTracks = {
    {"Kick In", "inside, d112"}, {"Snare Top", ""}, {"Bass DI", "before amp"},
    {"Gtr L", ""},               {"Gtr R", ""},     {"Lead Vox", "take 3 comp"},
};

ptsim::Session makeSession() {
    ptsim::Session session;
    for (const auto& t : kTracks) {
        ptsim::Track track;
        track.name = t.name;
        track.scribble = ptsim::deriveScribble(t.name);
        track.comment = t.comment;
        session.tracks().push_back(track);
    }
    return session;
}

// A loopback TCP port that is bound but never listens: every connection to it is refused, and no
// other program can take it while the test runs.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Gives up after the deadline stretched by the test-timing factor.
template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + scaled(deadline);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct TrackRowText {
    int index;
    std::string name;
    std::string comment;
};

// Type 27: index at 2-3, name length at 16, the name, then the comment behind its length.
std::optional<TrackRowText> parseTrackRow(const std::vector<std::uint8_t>& d) {
    if (d.size() < 18 || d[0] != 0x01 || d[1] != 0x1B) return std::nullopt;
    const std::size_t n = d[16];
    if (d.size() < 18 + n) return std::nullopt;
    const std::size_t m = d[17 + n];
    if (d.size() != 18 + n + m) return std::nullopt;
    return TrackRowText{(d[2] << 8) | d[3], std::string(d.begin() + 17, d.begin() + 17 + static_cast<long>(n)),
                        std::string(d.begin() + 18 + static_cast<long>(n), d.end())};
}

class WindowAccessOverJack : public ::testing::Test {
protected:
    void SetUp() override {
        // The receiver's wording is decided once per process; these tests read the English lines.
        ::setenv("LANGUAGE", "en_US", 1);
        ::setenv("KRV_MIDI", "jack", 1);  // the simulator's backend; the receiver's is forced below
        // JACK allows only a few servers per machine at once; parallel tests wait for a free one.
        auto server = JackServer::startWhenASlotIsFree();
        ASSERT_TRUE(server.ok()) << server.error().description;
        jack = std::move(server).value();
        jack->makeDefault();
        ASSERT_NE(ptslDown.port(), 0) << "no loopback port to refuse PTSL on";
        simLogPath = ::testing::TempDir() + "ptsim-window-access-" + std::to_string(::getpid()) + ".log";
        std::filesystem::remove(simLogPath);
    }

    void TearDown() override {
        // The receiver first: its workers may still be reading or pressing the simulator's windows.
        if (model) {
            loop.blockingHop([&] { model->shutdown(); });
        }
        if (mainThread.joinable()) mainThread.join();
        workers.shutdown();
        model.reset();
        stopSim = true;
        if (simThread.joinable()) simThread.join();
        sim.reset();
        simLog.reset();
        if (!HasFailure()) std::filesystem::remove(simLogPath);
    }

    void startBoth(ptsim::WindowsOptions windows) {
        simLog = std::make_unique<ptsim::EventLog>(simLogPath);
        ptsim::SimulatorOptions options;
        options.ptsl = false;
        options.windows = windows;
        sim = std::make_unique<ptsim::Simulator>(makeSession(), options, *simLog);
        std::string error;
        ASSERT_TRUE(sim->start(error)) << error;
        simThread = std::thread([this] { sim->run(stopSim); });

        std::shared_ptr<Accessibility> tree = sim->windows()->tree();
        mainThread = std::thread([this, tree] {
            loop.bindToCurrentThread();
            model = ReceiverModel::create(ModelContext{
                loop, workers, clock,
                [](const std::string& name) -> std::optional<std::string> {
                    if (name == "KRV_PORT") return "0";
                    if (name == "KRV_NO_BONJOUR") return "";
                    return std::nullopt;
                },
                [] { return makeMIDIBackend(MIDIBackendKind::jack); },
                [this](const std::string& line) {
                    std::lock_guard lock(linesMutex);
                    lines.push_back(line);
                },
                tree,
                // PTSL is down for the whole test: its connections are refused.
                ptslDown.port()});
            model->start();
            modelStarted = true;
            loop.run();
        });
        ASSERT_TRUE(waitUntil([&] { return modelStarted.load(); }, 10s));
    }

    template <class F>
    auto onMain(F f) {
        auto result = loop.blockingHop(std::move(f));
        EXPECT_TRUE(result.has_value());
        return result.value_or(decltype(f()){});
    }

    bool huiConnected() {
        return onMain([&] { return model->huiConnected; });
    }

    bool waitLine(const std::string& line, std::chrono::milliseconds deadline) {
        return waitUntil([&] { return indexOf(line).has_value(); }, deadline);
    }
    std::optional<std::size_t> indexOf(const std::string& line) {
        std::lock_guard lock(linesMutex);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == line) return i;
        }
        return std::nullopt;
    }
    int countStartingWith(const std::string& prefix) {
        std::lock_guard lock(linesMutex);
        int n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string allLines() {
        std::lock_guard lock(linesMutex);
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        return text;
    }
    std::string simLogText() const {
        std::string text;
        if (std::FILE* f = std::fopen(simLogPath.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    std::string control(const std::string& command) { return ptsim::executeControl(*sim, command); }

    // Rows of the per-track table the phone has received so far, the newest per session index.
    static void collectRows(const LoopbackPhone& phone, std::map<int, TrackRowText>& rows,
                            std::chrono::milliseconds quiet) {
        while (auto d = phone.receive(quiet)) {
            if (auto row = parseTrackRow(*d)) rows[row->index] = *row;
        }
    }

    RefusingPort ptslDown;
    std::unique_ptr<JackServer> jack;
    std::string simLogPath;
    std::unique_ptr<ptsim::EventLog> simLog;
    std::unique_ptr<ptsim::Simulator> sim;
    std::atomic<bool> stopSim{false};
    std::thread simThread;

    MainLoop loop;
    WorkerPool workers;
    SystemClock clock;
    std::shared_ptr<ReceiverModel> model;
    std::atomic<bool> modelStarted{false};
    std::thread mainThread;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(WindowAccessOverJack, FullNamesAndCommentsComeFromTheWindowsWhenPTSLIsDown) {
    startBoth({});
    // The scan maps the session by itself once pings have lasted 2 s; its end asks for full names.
    ASSERT_TRUE(waitLine("✓ Got 6 track names (full names via AX)", 60s)) << allLines();
    EXPECT_EQ(countStartingWith("Track colors: unavailable ("), 1) << allLines();

    std::vector<std::string> names, scribbles, comments;
    for (const auto& t : kTracks) {
        names.push_back(t.name);
        scribbles.push_back(ptsim::deriveScribble(t.name));
        comments.push_back(t.comment);
    }
    EXPECT_EQ(onMain([&] { return model->trackMap; }), scribbles);
    EXPECT_EQ(onMain([&] { return model->trackMapFull; }), names);
    ASSERT_TRUE(waitUntil([&] { return onMain([&] { return model->trackMapComments; }) == comments; }, 10s))
        << "comments: " << ::testing::PrintToString(onMain([&] { return model->trackMapComments; }));

    // A phone that says hello gets every track row: the full name, then the Mix window's comment.
    LoopbackPhone phone(onMain([&] { return model->udp->boundPort(); }));
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::map<int, TrackRowText> rows;
    // The rows come as one burst, started by a loaded receiver whenever it gets to it; a quiet
    // moment after the last expected row shows any row too many.
    EXPECT_TRUE(waitUntil([&] { collectRows(phone, rows, 50ms); return rows.size() >= kTracks.size(); }, 10s));
    collectRows(phone, rows, 300ms);
    ASSERT_EQ(rows.size(), kTracks.size());
    for (std::size_t i = 0; i < kTracks.size(); ++i) {
        EXPECT_EQ(rows[static_cast<int>(i)].name, kTracks[i].name) << i;
        EXPECT_EQ(rows[static_cast<int>(i)].comment, kTracks[i].comment) << i;
    }

    // A comment typed "in Pro Tools" reaches the Mix window and, at the next comments read, the phone,
    // which keeps saying hello as a phone does (the receiver sends its table only to a live phone).
    ASSERT_EQ(control("comment 3 doubled, hard left"), "ok");
    model->refreshComments();
    rows.clear();
    auto nextHello = Clock::now();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (Clock::now() >= nextHello) {
                phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
                nextHello += 1s;
            }
            collectRows(phone, rows, 50ms);
            return rows.count(3) != 0 && rows[3].comment == "doubled, hard left";
        },
        15s));
    EXPECT_EQ(rows[3].name, "Gtr L");
    EXPECT_EQ(onMain([&] { return model->trackMapComments; })[3], "doubled, hard left");
}

struct ReconnectCase {
    const char* label;
    ptsim::WindowsOptions windows;
    bool menuOpensDialog;
    const char* resultLine;
    const char* checkLine;  // 3 s after the result line
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.label; }

class ReconnectOverJack : public WindowAccessOverJack, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectOverJack, PeripheralsDialogMakesTheSimulatorRegrabThePorts) {
    const ReconnectCase& c = GetParam();
    startBoth(c.windows);
    sim->windows()->builder().setOpenOnMenuPress(c.menuOpensDialog);
    ASSERT_TRUE(waitUntil([&] { return huiConnected(); }, 15s)) << allLines();

    // Pro Tools stops pinging: the receiver notices within a few seconds.
    ASSERT_EQ(control("pings off"), "ok");
    ASSERT_TRUE(waitUntil([&] { return !huiConnected(); }, 10s)) << allLines();

    loop.post([this] { model->reconnectToPT(); });
    ASSERT_TRUE(waitLine(c.resultLine, 15s)) << allLines();
    ASSERT_TRUE(waitLine(c.checkLine, 10s)) << allLines();
    const auto started = indexOf("→ Opening and closing PT's Peripherals dialog so it re-grabs the ports…");
    ASSERT_TRUE(started.has_value()) << allLines();
    EXPECT_LT(*started, *indexOf(c.resultLine));
    EXPECT_LT(*indexOf(c.resultLine), *indexOf(c.checkLine));
    EXPECT_FALSE(onMain([&] { return model->reconnecting; }));

    const bool confirmed = c.menuOpensDialog;
    EXPECT_EQ(sim->windows()->builder().peripheralsConfirmations(), confirmed ? 1 : 0);
    // A re-grab closes the simulator's JACK client and opens a new one.
    const std::string simEvents = simLogText();
    EXPECT_EQ(simEvents.find("\"ev\":\"regrab\"") != std::string::npos, confirmed);
    std::size_t opened = 0;
    for (auto at = simEvents.find("\"ev\":\"jack-open\""); at != std::string::npos;
         at = simEvents.find("\"ev\":\"jack-open\"", at + 1)) {
        ++opened;
    }
    EXPECT_EQ(opened, confirmed ? 2u : 1u);
    EXPECT_EQ(sim->state()["pinging"].get<bool>(), confirmed);
    EXPECT_EQ(huiConnected(), confirmed);
    if (confirmed) {
        EXPECT_EQ(sim->windows()->builder().selectedPeripheralsTab(), sim->windows()->builder().controllersTabTitle());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ReconnectOverJack,
    ::testing::Values(
        ReconnectCase{"English", {ProToolsLanguage::english, 0, "Song"}, true,
                      "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)",
                      "✓ HUI connection restored (ping resumed)"},
        ReconnectCase{"JapaneseBehindHUIWarnings", {ProToolsLanguage::japanese, 2, "Song"}, true,
                      "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)",
                      "✓ HUI connection restored (ping resumed)"},
        ReconnectCase{"DialogNeverOpens", {ProToolsLanguage::english, 0, "Song"}, false,
                      "✗ The Peripherals dialog did not open",
                      "✗ Still not connected. In PT's Setup ▸ Peripherals ▸ MIDI Controllers,"}),
    [](const ::testing::TestParamInfo<ReconnectCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace krv::test
