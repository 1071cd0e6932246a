// The receiver executable on a private JACK server: its four ports, ping answers and start lines.
#include <gtest/gtest.h>

#include <signal.h>

#include "net/ChildProcess.h"
#include "support/JackMidiPeer.h"
#include "support/JackServer.h"

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif

namespace krv::test {
namespace {

using namespace std::chrono_literals;
using Direction = JackMidiPeer::Direction;

// Each test gets its own JACK server, with the receiver and a test peer as two clients on it.
// SetUp builds them in that order because each step needs the previous one, and TearDown takes
// them apart in reverse. A failed ASSERT in SetUp skips the test body, but TearDown still runs.
class ReceiverOverJack : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = JackServer::startWhenASlotIsFree();
        ASSERT_TRUE(server.ok()) << server.error().description;
        jack = std::move(server).value();
        std::string error;
        // KRV_PORT=0 leaves the UDP port to the system, so parallel runs do not collide. The
        // language settings matter because the tests compare the receiver's output with English
        // text.
        receiver = ChildProcess::spawn(
            SpawnOptions{{KRV_RECEIVER_PATH, "--headless"},
                         {"JACK_DEFAULT_SERVER=" + jack->name(), "KRV_MIDI=jack", "KRV_NO_BONJOUR=1", "KRV_PORT=0",
                          "LANGUAGE=en_US", "LC_ALL=C"},
                         "",
                         false},
            error);
        ASSERT_TRUE(receiver) << error;
        // The wait also keeps what was read in startLines. The test searches that text later,
        // since lines consumed here cannot be read again from the pipe.
        ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ Virtual MIDI 'Korvane' + 'Korvane B' created",
                                          10s, &startLines));
        auto opened = JackMidiPeer::open(jack->name());
        ASSERT_TRUE(opened.ok()) << opened.error().description;
        peer = std::move(opened).value();
    }

    void TearDown() override {
        peer.reset();
        // The receiver is null when SetUp failed before the spawn. It stops here while the server
        // still runs, as jack goes only with the fixture.
        if (receiver) receiver->stop();
    }

    // Declared first, so it is destroyed last, after both clients.
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<ChildProcess> receiver;
    std::unique_ptr<JackMidiPeer> peer;
    std::string startLines;
};

TEST_F(ReceiverOverJack, ShowsTwoSurfacesThatAnswerPingsAndEndsCleanlyOnSigterm) {
    for (const std::string surface : {"Korvane", "Korvane B"}) {
        // One client with a stable name: patchbays restore connections by "Korvane:Korvane in".
        EXPECT_EQ(peer->findPorts(surface + " in", Direction::input), std::vector<std::string>{"Korvane:" + surface + " in"});
        EXPECT_EQ(peer->findPorts(surface + " out", Direction::output),
                  std::vector<std::string>{"Korvane:" + surface + " out"});
        ASSERT_TRUE(peer->connectSurface(surface).ok()) << surface;
    }
    // Ten pings per surface, because the receiver's log lines checked below name ping #1 and ping
    // #10.
    for (int i = 0; i < 10; ++i) {
        peer->send("Korvane", {0x90, 0x00, 0x00});
        peer->send("Korvane B", {0x90, 0x00, 0x00});
    }
    EXPECT_TRUE(peer->waitForBytes("Korvane", {0x90, 0x00, 0x7F}, 5.0, 10));
    EXPECT_TRUE(peer->waitForBytes("Korvane B", {0x90, 0x00, 0x7F}, 5.0, 10));

    // The two surfaces' lines interleave in any order: collect until both tenth pings are in.
    std::string seen = startLines;
    // The first surface's lines carry no prefix, so the leading newline tells them apart: in
    // "[9-16] ♥ ping #10 received" a space stands before the heart, and the first search does not
    // match it.
    const auto bothCounted = [&] {
        return seen.find("\n♥ ping #10 received") != std::string::npos &&
               seen.find("[9-16] ♥ ping #10 received") != std::string::npos;
    };
    // A read that times out still uses up a round, so a silent receiver ends the loop instead of
    // hanging it.
    for (int i = 0; i < 100 && !bothCounted(); ++i) {
        if (auto line = receiver->readLine(ChildProcess::Stream::out, 5s)) seen += *line + "\n";
    }
    EXPECT_TRUE(bothCounted()) << seen;
    EXPECT_NE(seen.find("♥ ping #1 received → replied (connection alive)"), std::string::npos);
    EXPECT_NE(seen.find("[9-16] ♥ ping #1 received → replied (connection alive)"), std::string::npos);
    EXPECT_NE(seen.find("✓ UDP listening on :"), std::string::npos);
    EXPECT_NE(seen.find("⚠️ Bonjour advertising off (KRV_NO_BONJOUR is set)"), std::string::npos);

    ::kill(receiver->pid(), SIGTERM);
    const auto status = receiver->waitExit(5s);
    std::string errors;
    while (auto line = receiver->readLine(ChildProcess::Stream::err, 100ms)) errors += *line + "\n";
    // An empty status, when the receiver did not exit in time, also differs from 0 and fails here
    // with the collected stderr.
    EXPECT_EQ(status, 0) << errors;
}

TEST(ReceiverWithoutJack, LogsOneMidiFailureAndKeepsRunning) {
    std::string error;
    // The process id in the server name keeps it from matching a server that another run started.
    auto receiver = ChildProcess::spawn(
        SpawnOptions{{KRV_RECEIVER_PATH, "--headless"},
                     {"JACK_DEFAULT_SERVER=krv-no-such-server-" + std::to_string(::getpid()), "KRV_MIDI=jack",
                      "KRV_NO_BONJOUR=1", "KRV_PORT=0", "LANGUAGE=en_US"},
                     "",
                     false},
        error);
    ASSERT_TRUE(receiver) << error;
    std::string seen;
    const std::string server = "krv-no-such-server-" + std::to_string(::getpid());
    EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out,
                                      "✗ MIDI failed: no JACK server is running (JACK_DEFAULT_SERVER=" + server + ")", 10s,
                                      &seen));
    EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "⏳ Waiting for MIDI (retrying every 2 s)", 5s, &seen));
    EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ UDP listening on :", 5s, &seen));
    // It keeps trying every 2 s without saying so again.
    const auto until = std::chrono::steady_clock::now() + 4500ms;
    // 4.5 s spans the retries due at about 2 s and 4 s, so a repeated failure line would land in
    // seen. The short read timeout keeps the clock checked.
    while (std::chrono::steady_clock::now() < until) {
        if (auto line = receiver->readLine(ChildProcess::Stream::out, 100ms)) seen += *line + "\n";
    }
    std::size_t failures = 0;
    for (auto at = seen.find("✗ MIDI failed"); at != std::string::npos; at = seen.find("✗ MIDI failed", at + 1)) ++failures;
    // seen has gathered text since the first wait, so the one expected failure line is counted
    // too.
    EXPECT_EQ(failures, 1u) << seen;
    EXPECT_FALSE(receiver->waitExit(500ms).has_value());  // still running
    ::kill(receiver->pid(), SIGINT);
    EXPECT_EQ(receiver->waitExit(5s), 0);
}

}  // namespace
}  // namespace krv::test
