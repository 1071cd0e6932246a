// Both surfaces on a real, private JACK server, driven by a JACK MIDI peer in Pro Tools' place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "hui/HUIEngine.h"
#include "hui/MIDIBackend.h"
#include "hui/MIDIHost.h"
#include "runtime/Language.h"
#include "runtime/WorkerPool.h"
#include "support/JackMidiPeer.h"
#include "support/JackServer.h"
#include "support/TestTiming.h"

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Seconds deadline = 10.0;

std::string pingLine(int n) {
    const std::string count = std::to_string(n);
    return bi("♥ ping #" + count + " 受信 → 応答 (接続維持中)", "♥ ping #" + count + " received → replied (connection alive)");
}

// One surface as the wiring connects it: engine bytes out through the host, host bytes in to the engine.
struct Surface {
    Surface(const MIDISurfaceIdentity& identity, TaskRunner& background)
        : host(std::make_shared<MIDIHost>(std::string(identity.name), identity.srcUID, identity.dstUID,
                                          makeMIDIBackend(MIDIBackendKind::jack), background)),
          engine(std::make_shared<HUIEngine>(background)) {
        engine->send = [h = std::weak_ptr<MIDIHost>(host)](const Bytes& bytes) {
            if (auto strong = h.lock()) strong->send(bytes);
        };
        engine->log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            logs.push_back(line);
        };
        engine->onTrackName = [this](int strip, const std::string& name) {
            std::lock_guard lock(mutex);
            names.push_back(std::to_string(strip) + " " + name);
        };
        host->onIncoming = [e = std::weak_ptr<HUIEngine>(engine)](const Bytes& bytes) {
            if (auto strong = e.lock()) strong->handleIncoming(bytes);
        };
    }

    std::vector<std::string> logsCopy() {
        std::lock_guard lock(mutex);
        return logs;
    }
    std::vector<std::string> namesCopy() {
        std::lock_guard lock(mutex);
        return names;
    }

    std::shared_ptr<MIDIHost> host;
    std::shared_ptr<HUIEngine> engine;
    std::mutex mutex;
    std::vector<std::string> logs;
    std::vector<std::string> names;
};

bool waitUntil(const std::function<bool()>& done) {
    const double end = JackMidiPeer::steadySeconds() + test::scaledSeconds(deadline);
    while (!done()) {
        if (JackMidiPeer::steadySeconds() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string clientOf(const std::string& portName) { return portName.substr(0, portName.find(':')); }

std::string environmentText() {
    std::string text;
    for (char** entry = environ; *entry != nullptr; ++entry) text += std::string(*entry) + "\n";
    return text;
}

class JackSurfacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = JackServer::startWhenASlotIsFree();
        ASSERT_TRUE(started.ok()) << started.error().description;
        server = std::move(started).value();
        server->makeDefault();
    }

    // A peer in Pro Tools' place, connected to the named surfaces; null, with the failure recorded,
    // when it cannot be.
    std::unique_ptr<JackMidiPeer> connectedPeer(
        const std::vector<std::string>& surfaces, const std::string& clientName = "krv-peer",
        JackMidiPeer::ConnectOrder order = JackMidiPeer::ConnectOrder::peerOutputFirst) {
        auto opened = JackMidiPeer::open(server->name(), clientName);
        if (!opened.ok()) {
            ADD_FAILURE() << opened.error().description;
            return nullptr;
        }
        auto peer = std::move(opened).value();
        for (const std::string& surface : surfaces) {
            const Status connected = peer->connectSurface(surface, order);
            if (!connected.ok()) {
                ADD_FAILURE() << connected.error().description;
                return nullptr;
            }
        }
        return peer;
    }

    // Declared first so it is ended last, after every client has gone.
    std::unique_ptr<JackServer> server;
    WorkerPool background;
};

TEST_F(JackSurfacesTest, BothSurfacesShowTheirPortsAndAnswerPings) {
    Surface a(surfaceAIdentity, background);
    Surface b(surfaceBIdentity, background);
    for (Surface* s : {&a, &b}) {
        const Status started = s->host->start();
        ASSERT_TRUE(started.ok()) << started.error().description << " / " << s->host->backendError();
    }
    auto opened = JackMidiPeer::open(server->name());
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    auto peer = std::move(opened).value();

    // "N in" and "N out" per surface N, found by short name and direction ("Korvane" is not
    // "Korvane B"), all four in the one client "Korvane" (this server has no other of that name).
    std::set<std::string> clients;
    for (const std::string name : {"Korvane", "Korvane B"}) {
        const auto inputs = peer->findPorts(name + " in", JackMidiPeer::Direction::input);
        const auto outputs = peer->findPorts(name + " out", JackMidiPeer::Direction::output);
        ASSERT_EQ(inputs.size(), 1u) << name;
        ASSERT_EQ(outputs.size(), 1u) << name;
        EXPECT_TRUE(peer->findPorts(name + " in", JackMidiPeer::Direction::output).empty()) << name;
        EXPECT_TRUE(peer->findPorts(name + " out", JackMidiPeer::Direction::input).empty()) << name;
        clients.insert(clientOf(inputs[0]));
        clients.insert(clientOf(outputs[0]));
        const Status connected = peer->connectSurface(name);
        ASSERT_TRUE(connected.ok()) << connected.error().description;
    }
    EXPECT_EQ(clients, std::set<std::string>{"Korvane"});

    const Bytes ping{0x90, 0x00, 0x00};
    const Bytes reply{0x90, 0x00, 0x7F};
    peer->send("Korvane", ping);
    peer->send("Korvane B", ping);
    EXPECT_TRUE(peer->waitForBytes("Korvane", reply, deadline));
    EXPECT_TRUE(peer->waitForBytes("Korvane B", reply, deadline));
    EXPECT_EQ(a.engine->pingCount(), 1);
    EXPECT_EQ(b.engine->pingCount(), 1);
    EXPECT_EQ(a.logsCopy(), std::vector<std::string>{pingLine(1)});
    EXPECT_EQ(b.logsCopy(), std::vector<std::string>{pingLine(1)});

    // Nine more on surface A only: the tenth is logged, surface B is untouched.
    for (int i = 0; i < 9; ++i) peer->send("Korvane", ping);
    EXPECT_TRUE(peer->waitForBytes("Korvane", reply, deadline, 10));
    EXPECT_TRUE(waitUntil([&] { return a.engine->pingCount() == 10; }));
    EXPECT_EQ(a.logsCopy(), (std::vector<std::string>{pingLine(1), pingLine(10)}));
    EXPECT_EQ(b.engine->pingCount(), 1);
    EXPECT_EQ(peer->receivedFrom("Korvane B").size(), 1u);
}

TEST_F(JackSurfacesTest, DisplayNamesArriveAsSystemExclusiveAndPresenceAsResets) {
    Surface a(surfaceAIdentity, background);
    ASSERT_TRUE(a.host->start().ok()) << a.host->backendError();
    auto peer = connectedPeer({"Korvane"});
    ASSERT_TRUE(peer);

    peer->send("Korvane", {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x03, 0x41, 0x75, 0x64, 0x01, 0xF7});
    EXPECT_TRUE(waitUntil([&] { return !a.namesCopy().empty(); }));
    EXPECT_EQ(a.namesCopy(), std::vector<std::string>{"3 Aud↑"});

    a.host->announcePresence(3);
    ASSERT_TRUE(peer->waitForBytes("Korvane", {0xFF}, deadline, 3));
    // Exactly three: the spacing itself is the runner's business (checked with a manual runner),
    // since a late worker can bring real deliveries closer together.
    EXPECT_EQ(peer->receivedFrom("Korvane").size(), 3u);
}

// A DAW whose output reached the surface first would run first in each cycle and read every fader
// move a period late: the surface makes that client's connections again, its own output first
// (connectSurface waits for that and fails without it). Connected the other way, it leaves them alone.
TEST_F(JackSurfacesTest, ADawConnectedOutputFirstIsConnectedAgainBehindTheSurfaceAndNoOtherIs) {
    Surface a(surfaceAIdentity, background);
    Surface b(surfaceBIdentity, background);
    for (Surface* s : {&a, &b}) ASSERT_TRUE(s->host->start().ok()) << s->host->backendError();
    using Order = JackMidiPeer::ConnectOrder;
    // Only the first connection between the two clients decides: surface B's follows A's.
    auto reordered = connectedPeer({"Korvane", "Korvane B"}, "krv-daw-first", Order::peerOutputFirst);
    ASSERT_TRUE(reordered);
    auto leftAlone = connectedPeer({"Korvane", "Korvane B"}, "krv-surface-first", Order::surfaceOutputFirst);
    ASSERT_TRUE(leftAlone);

    const Bytes ping{0x90, 0x00, 0x00};
    const Bytes reply{0x90, 0x00, 0x7F};
    for (JackMidiPeer* peer : {reordered.get(), leftAlone.get()}) {
        for (const char* surface : {"Korvane", "Korvane B"}) {
            peer->send(surface, ping);
            EXPECT_TRUE(peer->waitForBytes(surface, reply, deadline)) << surface;
        }
    }
    EXPECT_EQ(reordered->disconnectionsSeen(), 2);  // surface A's pair, once
    EXPECT_EQ(leftAlone->disconnectionsSeen(), 0);
}

// Sends come from many threads and may outpace the period: each arrives whole and in order, a
// long system-exclusive message included.
TEST_F(JackSurfacesTest, ABurstOfSendsArrivesWholeAndInOrder) {
    Surface a(surfaceAIdentity, background);
    ASSERT_TRUE(a.host->start().ok()) << a.host->backendError();
    auto peer = connectedPeer({"Korvane"});
    ASSERT_TRUE(peer);

    std::vector<Bytes> sent;
    for (int i = 0; i < 300; ++i) sent.push_back({0xB0, static_cast<std::uint8_t>(i % 8), static_cast<std::uint8_t>(i % 128)});
    Bytes longSysEx(1000, 0x41);
    longSysEx.front() = 0xF0;
    longSysEx.back() = 0xF7;
    sent.insert(sent.begin() + 150, longSysEx);
    for (const Bytes& bytes : sent) a.host->send(bytes);

    ASSERT_TRUE(peer->waitFor([&](const auto& events) { return events.size() >= sent.size(); }, deadline))
        << peer->received().size() << " of " << sent.size();
    std::vector<Bytes> received;
    for (const auto& event : peer->receivedFrom("Korvane")) received.push_back(event.bytes);
    EXPECT_EQ(received, sent);
}

// Stopping right after a burst: the offline 0xFF still leaves the port, after everything else.
TEST_F(JackSurfacesTest, StopSendsTheOfflineResetLast) {
    Surface a(surfaceAIdentity, background);
    ASSERT_TRUE(a.host->start().ok()) << a.host->backendError();
    auto peer = connectedPeer({"Korvane"});
    ASSERT_TRUE(peer);
    for (int i = 0; i < 50; ++i) a.host->send(Bytes{0xB0, 0x00, static_cast<std::uint8_t>(i)});
    a.host->stop();
    ASSERT_TRUE(peer->waitForBytes("Korvane", {0xFF}, deadline, 1))
        << peer->receivedFrom("Korvane").size() << " messages arrived; backend: " << a.host->backendError();
    const auto events = peer->receivedFrom("Korvane");
    ASSERT_EQ(events.size(), 51u);
    EXPECT_EQ(events.back().bytes, Bytes{0xFF});
}

// A system-exclusive message longer than a piece of input, then a ping: the message reaches the
// engine up to its 0xF7 and is dropped whole, and the ping is answered.
TEST_F(JackSurfacesTest, ALongSystemExclusiveMessageDoesNotSwallowTheNextPing) {
    Surface a(surfaceAIdentity, background);
    ASSERT_TRUE(a.host->start().ok()) << a.host->backendError();
    auto peer = connectedPeer({"Korvane"});
    ASSERT_TRUE(peer);
    int pings = 0;
    for (const std::size_t size : {300u, 1000u}) {
        Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x04, 'L', 'o', 'n', 'g'};
        message.resize(size - 1, 0x20);
        message.push_back(0xF7);
        peer->send("Korvane", message);
        peer->send("Korvane", {0x90, 0x00, 0x00});
        ++pings;
        EXPECT_TRUE(waitUntil([&] { return a.engine->pingCount() == pings; })) << size;
    }
    EXPECT_TRUE(a.namesCopy().empty());
}

// Closing one surface while MIDI flows through both must not disturb the other (nor crash: the
// process callback may be using the closing ports at that moment).
TEST_F(JackSurfacesTest, ASurfaceClosedWhileMessagesFlowLeavesTheOtherAnswering) {
    Surface b(surfaceBIdentity, background);
    ASSERT_TRUE(b.host->start().ok()) << b.host->backendError();
    const Bytes ping{0x90, 0x00, 0x00};
    for (int round = 0; round < 4; ++round) {
        auto a = std::make_unique<Surface>(surfaceAIdentity, background);
        ASSERT_TRUE(a->host->start().ok()) << a->host->backendError();
        auto peer = connectedPeer({"Korvane", "Korvane B"}, "krv-peer-" + std::to_string(round));
        ASSERT_TRUE(peer);

        std::atomic<bool> flowing{true};
        std::thread sender([&] {
            while (flowing) {
                peer->send("Korvane", ping);
                peer->send("Korvane B", ping);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        EXPECT_TRUE(waitUntil([&] { return a->engine->pingCount() >= 20; })) << "round " << round;
        a->host->stop();
        a.reset();
        const int before = b.engine->pingCount();
        EXPECT_TRUE(waitUntil([&] { return b.engine->pingCount() >= before + 20; })) << "round " << round;
        flowing = false;
        sender.join();
        EXPECT_TRUE(peer->findPorts("Korvane in", JackMidiPeer::Direction::input).empty()) << "round " << round;
        EXPECT_TRUE(peer->findPorts("Korvane out", JackMidiPeer::Direction::output).empty()) << "round " << round;
        EXPECT_EQ(peer->findPorts("Korvane B in", JackMidiPeer::Direction::input).size(), 1u) << "round " << round;
        EXPECT_EQ(peer->findPorts("Korvane B out", JackMidiPeer::Direction::output).size(), 1u) << "round " << round;
    }
}

TEST(JackSurfacesWithoutServer, StartFailsAtTheClientStepAndStartsNoServer) {
    const std::string missing = JackServer::uniqueName("krv-missing");
    ::setenv("JACK_DEFAULT_SERVER", missing.c_str(), 1);
    WorkerPool background;
    // Other threads (a simulator in the same process, libjack itself) read the environment while
    // backends are made and started: changing it then can crash them, so it must stay as it was.
    char** const environmentBefore = environ;
    const std::string variablesBefore = environmentText();
    auto host = std::make_shared<MIDIHost>("Korvane", surfaceAIdentity.srcUID, surfaceAIdentity.dstUID,
                                           makeMIDIBackend(MIDIBackendKind::jack), background);
    const Status started = host->start();
    EXPECT_EQ(environ, environmentBefore);
    EXPECT_EQ(environmentText(), variablesBefore);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().domain, "MIDIHost");
    EXPECT_EQ(started.error().code, midiStatusServerUnavailable);
    EXPECT_EQ(started.error().description, "MIDIClientCreateWithBlock failed: -1");
    EXPECT_FALSE(host->backendError().empty());
    const auto cause = host->unavailable();
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->kind, MIDIBackendKind::jack);
    EXPECT_EQ(cause->detail, missing);
    EXPECT_FALSE(host->hasSource());
    host->send(Bytes{0x90, 0x00, 0x7F});
    host->announcePresence(1);
    EXPECT_FALSE(JackServer::acceptsClients(missing)) << "the receiver must never start a JACK server";
}

}  // namespace
}  // namespace krv
