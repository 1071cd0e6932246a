// The receiver executable while its peers fail: the JACK server dies and comes back, its UDP port is
// taken, the Avahi daemon is missing, a phone floods from many source ports, garbage arrives on a
// surface's MIDI input. Each time it keeps running, keeps what it had and serves the phone.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "faults/ReceiverRig.h"
#include "support/JackMidiPeer.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

constexpr int sessionTracks = 12;
const std::string mappedLine = "✓ Mapped all 12 tracks";

// MIDI that senders get wrong, each case a few events, as the receiver must survive it: the
// stream recovers at the next status byte, and no byte of 0x80 or more is ever taken as a value.
struct BrokenMidi {
    const char* name;
    std::vector<Bytes> events;
};

Bytes longSystemExclusive(std::size_t size) {
    Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x04, 'L', 'o', 'n', 'g'};
    message.resize(size - 1, 0x20);
    message.push_back(0xF7);
    return message;
}

std::vector<BrokenMidi> brokenMessages() {
    return {
        {"a stray F0", {{0xF0, 0x01}}},
        {"a 300-byte system-exclusive message", {longSystemExclusive(300)}},
        {"a 5000-byte system-exclusive message", {longSystemExclusive(5000)}},
        {"a clock byte inside a fader pair", {{0xB0, 0x03, 0xF8, 0x40, 0xB0, 0x23, 0x00}}},
        {"a note-on status where a controller value belongs", {{0xB0, 0x0C}, {0x90}, {0x00, 0x00}}},
    };
}

class ReceiverFaults : public ::testing::Test {
protected:
    // JACK, the simulator (one surface, no PTSL) and the receiver, with the session mapped.
    void startMapped(const ReceiverRig::ReceiverOptions& options = {}) {
        ASSERT_EQ(rig.startJack(), "");
        ASSERT_EQ(rig.startSim({"--tracks", std::to_string(sessionTracks), "--surfaces", "1", "--no-ptsl"}), "");
        ASSERT_EQ(rig.startReceiver(options), "");
        ASSERT_TRUE(rig.waitLine(mappedLine, 60s)) << lastLines();
    }

    // Ends the receiver: it must leave by SIGTERM with status 0 and without a sanitizer report.
    void expectCleanExit() {
        auto [status, reports] = rig.stopReceiver();
        EXPECT_EQ(status, std::optional<int>(0)) << lastLines();
        EXPECT_EQ(reports, "");
    }

    std::string lastLines() {
        const auto& lines = rig.receiverLines();
        std::string text;
        for (std::size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
        return text;
    }

    int simFader(int track) {
        const std::string reply = rig.control("track " + std::to_string(track));
        if (reply.rfind("ok ", 0) != 0) return -1;
        return nlohmann::json::parse(reply.substr(3), nullptr, false).value("fader", -1);
    }

    ReceiverRig rig;
};

// A server that crashes (SIGKILL) and comes back: the phone link, the map and a clean exit survive
// both; that the ports come back is the lifecycle tests' part.
TEST_F(ReceiverFaults, JackServerDiesAndComesBack) {
    ASSERT_NO_FATAL_FAILURE(startMapped());
    ASSERT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);

    rig.killJack();
    rig.idle(3s);
    ASSERT_TRUE(rig.receiverRunning()) << lastLines();
    EXPECT_TRUE(rig.helloAnswered());
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);

    ASSERT_EQ(rig.startJack(), "");
    rig.idle(3s);
    ASSERT_TRUE(rig.receiverRunning()) << lastLines();
    EXPECT_TRUE(rig.helloAnswered());
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);
    expectCleanExit();
}

// A second receiver on a taken port adds no second set of JACK ports: it waits, and starts
// completely once the port is free.
TEST_F(ReceiverFaults, ATakenUdpPortHoldsBackTheSurfacesUntilItIsFree) {
    const int blocker = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    const int off = 0;
    ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(freeUdpPort());
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string port = std::to_string(ntohs(address.sin6_port));

    ASSERT_EQ(rig.startJack(), "");
    ASSERT_EQ(rig.startSim({"--tracks", std::to_string(sessionTracks), "--surfaces", "1", "--no-ptsl"}), "");
    ReceiverRig::ReceiverOptions options;
    options.port = ntohs(address.sin6_port);
    ASSERT_EQ(rig.startReceiver(options), "");
    ASSERT_TRUE(rig.waitLine("✗ UDP failed: bind: Address already in use (port " + port + ") — another receiver", 10s))
        << lastLines();
    rig.idle(3s);
    ASSERT_TRUE(rig.receiverRunning()) << lastLines();
    EXPECT_EQ(rig.countLines("✗ UDP failed"), 1) << lastLines();
    EXPECT_EQ(rig.countLines("✓ UDP listening"), 0);
    EXPECT_EQ(rig.countLines("Virtual MIDI"), 0) << lastLines();
    EXPECT_EQ(rig.simState()["surfaces"][0].value("replies", 0), 0) << "the simulator found ports to ping";

    ::close(blocker);
    ASSERT_TRUE(rig.waitLine("✓ UDP listening on :" + port, 10s)) << lastLines();
    ASSERT_TRUE(rig.waitLine(mappedLine, 60s)) << lastLines();
    EXPECT_EQ(rig.countLines("✓ Virtual MIDI"), 1) << lastLines();
    EXPECT_TRUE(rig.helloAnswered());
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);
    expectCleanExit();
}

// The system bus address names a socket that does not exist, so no real daemon is ever reached
// (and nothing multicasts on the machine's interfaces).
TEST_F(ReceiverFaults, WithoutAnAvahiDaemonThePhoneLinkStillServes) {
    ReceiverRig::ReceiverOptions options;
    options.bonjour = true;
    options.env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + rig.dir + "/no-such-bus"};
    ASSERT_NO_FATAL_FAILURE(startMapped(options));
    EXPECT_EQ(rig.countLines("✓ UDP listening on :" + std::to_string(rig.port())), 1);
    EXPECT_EQ(rig.countLines("Bonjour"), 1) << lastLines();
    EXPECT_EQ(rig.countLines("✗ Bonjour failed: "), 1) << lastLines();
    EXPECT_TRUE(rig.helloAnswered());
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);
    expectCleanExit();
}

TEST_F(ReceiverFaults, AFloodFromManySourcePortsNeitherTakesOverNorStopsTheOwner) {
    ASSERT_NO_FATAL_FAILURE(startMapped());
    ASSERT_TRUE(rig.helloAnswered());
    const int faderBefore = simFader(0);

    // 64 strangers, 100 datagrams each: hellos with other tokens, fader moves, short and unknown
    // messages. None is a take-over request.
    std::vector<std::unique_ptr<LoopbackPhone>> strangers;
    for (int i = 0; i < 64; ++i) strangers.push_back(std::make_unique<LoopbackPhone>(rig.port()));
    std::mt19937 random(7);
    int busy = 0;
    for (int round = 0; round < 100; ++round) {
        for (std::size_t i = 0; i < strangers.size(); ++i) {
            const auto token = static_cast<std::uint8_t>(i + 1);
            switch (random() % 4) {
                case 0: strangers[i]->send({0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x99, token}); break;
                case 1: strangers[i]->send({0x01, 0x01, 0x00, 0x3F, 0xFF}); break;
                case 2: strangers[i]->send({0x01}); break;
                default: {
                    auto type = static_cast<std::uint8_t>(random());
                    if (type == 0x25) ++type;
                    strangers[i]->send({0x01, type, 0x05});
                    break;
                }
            }
        }
        for (auto& stranger : strangers) {
            while (auto reply = stranger->receive(0ms)) busy += *reply == Bytes{0x01, 0x7D} ? 1 : 0;
        }
        rig.idle(5ms);
    }
    rig.idle(500ms);
    for (auto& stranger : strangers) {
        while (auto reply = stranger->receive(0ms)) busy += *reply == Bytes{0x01, 0x7D} ? 1 : 0;
    }
    ASSERT_TRUE(rig.receiverRunning()) << lastLines();
    // Loopback may drop some under the flood, but the strangers were answered busy, not served.
    EXPECT_GT(busy, 1000);
    EXPECT_EQ(simFader(0), faderBefore);

    // The owner is still the owner: its fader reaches Pro Tools, its hello is answered.
    EXPECT_TRUE(rig.helloAnswered());
    rig.phone().send({0x01, 0x01, 0x02, 0x20, 0x00});
    EXPECT_TRUE(rig.simWait([&](const nlohmann::json&) { return std::abs(simFader(2) - 8192) <= 2; }, 5s));
    EXPECT_EQ(rig.trackRowsSeen(sessionTracks), sessionTracks);
    expectCleanExit();
}

// KRV_FAULT_SECONDS of random bytes (status or not, any length up to 16) on surface A's input,
// beside the simulator's own traffic, with the broken messages of the table below mixed in; the
// garbage ends as it happens to end (an unfinished system-exclusive message included): the next
// status byte ends whatever it left open.
TEST_F(ReceiverFaults, GarbageMidiForAWhileLeavesTheSurfaceAliveAndTheMapWhole) {
    ASSERT_NO_FATAL_FAILURE(startMapped());
    auto peer = JackMidiPeer::open(rig.jackName(), "krv-garbage");
    ASSERT_TRUE(peer.ok()) << peer.error().description;
    ASSERT_TRUE(peer.value()->connectSurface("Korvane").ok());

    std::mt19937 random(11);
    std::size_t events = 0;
    const auto broken = brokenMessages();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(faultSeconds());
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 20; ++i) {
            Bytes bytes(1 + random() % 16);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            peer.value()->send("Korvane", std::move(bytes));
            ++events;
        }
        for (const Bytes& bytes : broken[random() % broken.size()].events) peer.value()->send("Korvane", bytes);
        peer.value()->clearReceived();
        rig.idle(10ms);
    }
    peer.value()->send("Korvane", {0xF0, 0x01});
    rig.idle(200ms);
    peer.value().reset();
    ASSERT_TRUE(rig.receiverRunning()) << lastLines();
    EXPECT_GT(events, 1000u);

    // Pro Tools' pings are still answered, the phone is served and the map is whole (a rescan that
    // the garbage names provoked may need a moment).
    const int replies = rig.simState()["surfaces"][0].value("replies", 0);
    EXPECT_TRUE(rig.simWait([&](const nlohmann::json& s) { return s["surfaces"][0].value("replies", 0) > replies + 2; },
                            10s));
    EXPECT_TRUE(rig.helloAnswered());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int rows = 0;
    while ((rows = rig.trackRowsSeen(sessionTracks)) != sessionTracks && std::chrono::steady_clock::now() < deadline) rig.idle(5s);
    EXPECT_EQ(rows, sessionTracks) << lastLines();
    expectCleanExit();
}

// Each broken message, then a ping: the ping is answered (Pro Tools' own pings are off, so every
// reply is to the test's ping), and the fader pair with a clock byte inside reaches the phone as
// what it says (0x40 high byte: 8192), not as a high byte of 0xF8 (full scale).
TEST_F(ReceiverFaults, BrokenMidiNeverSwallowsTheNextPingNorBecomesAValue) {
    ASSERT_NO_FATAL_FAILURE(startMapped());
    auto peer = JackMidiPeer::open(rig.jackName(), "krv-broken");
    ASSERT_TRUE(peer.ok()) << peer.error().description;
    ASSERT_TRUE(peer.value()->connectSurface("Korvane").ok());
    ASSERT_EQ(rig.control("pings off"), "ok");
    std::vector<Bytes> phoneGot = rig.idle(300ms);
    for (const auto& c : brokenMessages()) {
        peer.value()->clearReceived();
        for (const Bytes& bytes : c.events) peer.value()->send("Korvane", bytes);
        peer.value()->send("Korvane", {0x90, 0x00, 0x00});
        EXPECT_TRUE(peer.value()->waitForBytes("Korvane", {0x90, 0x00, 0x7F}, 3.0)) << c.name;
        const auto got = rig.idle(100ms);
        phoneGot.insert(phoneGot.end(), got.begin(), got.end());
    }
    const auto got = rig.idle(500ms);
    phoneGot.insert(phoneGot.end(), got.begin(), got.end());
    const auto faders = ofType(phoneGot, 18);
    EXPECT_NE(std::find(faders.begin(), faders.end(), Bytes{0x01, 18, 3, 0x20, 0x00}), faders.end());
    EXPECT_EQ(std::find(faders.begin(), faders.end(), Bytes{0x01, 18, 3, 0x3F, 0xFF}), faders.end())
        << "a clock byte was read as the fader's high byte";
    ASSERT_EQ(rig.control("pings on"), "ok");
    expectCleanExit();
}

}  // namespace
}  // namespace krv::test
