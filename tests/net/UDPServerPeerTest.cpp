// Phones on another transport (peers) in the UDP server's registry: the same ownership rule as a UDP
// phone in both directions, replies through the peer's sink, a bounded inbox, and turns with the socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DatagramInbox.h"
#include "LoopbackPhone.h"
#include "net/UDPServer.h"

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LoopbackPhone;
using namespace std::chrono_literals;

const Bytes busy{0x01, 0x7D};

ClientKey keyOf(const LoopbackPhone& phone) { return *ClientKey::fromText(phone.ip(), phone.port()); }

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<UDPServer>(0, clock);
        server->onDatagram = [this](std::span<const std::uint8_t> received, const Delivery& from) {
            Bytes bytes(received.begin(), received.end());
            const ClientKey key = from.from;
            if (bytes == Bytes{1, 3, 1}) busyBeforePhone.store(toPeer.size());
            if (hold.load()) {
                held.store(true);
                std::unique_lock lock(holdMutex);
                holdChanged.wait_for(lock, 10s, [&] { return !hold.load(); });
            }
            delivered.add(std::move(bytes), key);
        };
        ASSERT_TRUE(server->start().ok());
        port = server->boundPort();
        ASSERT_TRUE(server->attachPeer(peerKey, [this](std::span<const std::uint8_t> bytes) {
            toPeer.add(Bytes(bytes.begin(), bytes.end()));
        }));
    }
    void release() {
        {
            std::lock_guard lock(holdMutex);
            hold.store(false);
        }
        holdChanged.notify_all();
    }
    void TearDown() override { release(); }

    void peerDelivers(const Bytes& bytes) {
        std::size_t before = delivered.size();
        ASSERT_TRUE(server->receiveFromPeer(peerKey, bytes));
        ASSERT_TRUE(delivered.waitFor(before + 1));
        EXPECT_EQ(delivered.all().back(), std::make_pair(bytes, peerKey));
    }
    void phoneDelivers(const LoopbackPhone& phone, const Bytes& bytes) {
        std::size_t before = delivered.size();
        phone.send(bytes);
        ASSERT_TRUE(delivered.waitFor(before + 1));
        EXPECT_EQ(delivered.all().back().second, keyOf(phone));
    }

    const ClientKey peerKey = *ClientKey::fromText("::ffff:127.0.0.1", 40000, Transport::webSocket);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<UDPServer> server;
    std::uint16_t port = 0;
    test::DatagramInbox delivered;
    test::DatagramInbox toPeer;
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<std::size_t> busyBeforePhone{0};
    std::mutex holdMutex;
    std::condition_variable holdChanged;
};

TEST_F(PeerTest, PeerIsBusyWhileAPhoneOwnsAndTakesOverByRequest) {
    LoopbackPhone phone(port);
    phoneDelivers(phone, {1, 0});
    ASSERT_TRUE(server->receiveFromPeer(peerKey, {1, 1, 0, 0x20, 0}));
    ASSERT_TRUE(toPeer.waitFor(1));
    EXPECT_EQ(toPeer.all()[0].first, busy);
    EXPECT_EQ(delivered.size(), 1U);  // the busy peer's fader move reached nobody

    peerDelivers({1, 37});
    EXPECT_EQ(server->liveOwnerKey(), peerKey);
    const Bytes feedback{1, 18, 2, 0x1F, 0xFF};
    server->broadcast(feedback);
    ASSERT_TRUE(toPeer.waitFor(2));
    EXPECT_EQ(toPeer.all()[1].first, feedback);
    phone.send({1, 1, 0, 0, 0});
    EXPECT_EQ(phone.receive(), busy);
    EXPECT_EQ(server->connectedIPs(), (std::vector<std::string>{"::ffff:127.0.0.1", "::ffff:127.0.0.1"}));
    EXPECT_EQ(server->ownerIP(), "::ffff:127.0.0.1");
}

TEST_F(PeerTest, PhoneTakesOverFromAPeerByRequestAndAfterItFallsSilent) {
    LoopbackPhone phone(port);
    peerDelivers({1, 0});
    phone.send({1, 2, 0});
    EXPECT_EQ(phone.receive(), busy);
    phoneDelivers(phone, {1, 37});
    ASSERT_TRUE(server->receiveFromPeer(peerKey, {1, 0}));
    ASSERT_TRUE(toPeer.waitFor(1));
    EXPECT_EQ(toPeer.all()[0].first, busy);

    // Back to the peer by request, then the peer falls silent: after the liveness window anyone owns.
    peerDelivers({1, 37});
    clock->advance(5.9);
    phone.send({1, 2, 0});
    EXPECT_EQ(phone.receive(), busy);
    clock->advance(0.1);
    phoneDelivers(phone, {1, 2, 0});
    EXPECT_EQ(server->liveOwnerKey(), keyOf(phone));
}

TEST_F(PeerTest, DirectSendsReachThePeerAndNothingReachesItOnceDetached) {
    peerDelivers({1, 0});
    server->send(Bytes{1, 0x7F}, peerKey);
    ASSERT_TRUE(toPeer.waitFor(1));
    EXPECT_EQ(toPeer.all()[0].first, (Bytes{1, 0x7F}));

    server->detachPeer(peerKey);
    server->send(Bytes{1, 0x7F}, peerKey);
    server->broadcast(Bytes{1, 18, 0, 0, 0});
    EXPECT_FALSE(server->receiveFromPeer(peerKey, {1, 1}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(toPeer.size(), 1U);
    // The record stays until it ages out, like a phone that went away: a phone is busy meanwhile.
    LoopbackPhone phone(port);
    phone.send({1, 0});
    EXPECT_EQ(phone.receive(), busy);
}

TEST_F(PeerTest, AttachRefusesATakenKeyAUdpKeyAndAServerThatNeverStarted) {
    auto none = [](std::span<const std::uint8_t>) {};
    EXPECT_FALSE(server->attachPeer(peerKey, none));
    EXPECT_FALSE(server->attachPeer(*ClientKey::fromText("::ffff:127.0.0.1", 40001), none));
    UDPServer idle(0);
    EXPECT_FALSE(idle.attachPeer(peerKey, none));
    EXPECT_FALSE(idle.receiveFromPeer(peerKey, {1, 0}));
}

TEST_F(PeerTest, APeerFromAnotherAddressIsConfirmedAtOnceAndMayTakeOver) {
    // A UDP phone from elsewhere would have to keep talking first; a paired browser need not.
    LoopbackPhone phone(port);
    phoneDelivers(phone, {1, 0});
    const ClientKey remote = *ClientKey::fromText("::ffff:10.1.2.3", 50000, Transport::webSocket);
    test::DatagramInbox toRemote;
    ASSERT_TRUE(server->attachPeer(remote, [&](std::span<const std::uint8_t> b) { toRemote.add(Bytes(b.begin(), b.end())); }));
    std::size_t before = delivered.size();
    ASSERT_TRUE(server->receiveFromPeer(remote, {1, 37}));
    ASSERT_TRUE(delivered.waitFor(before + 1));
    EXPECT_EQ(server->liveOwnerKey(), remote);
    // Broadcast feedback to it is not held back as to an unconfirmed address.
    const Bytes big(1500, 0x11);
    for (int i = 0; i < 20; ++i) server->broadcast(big);
    ASSERT_TRUE(toRemote.waitFor(20));
    server->detachPeer(remote);
}

TEST_F(PeerTest, AFloodingPeerIsCappedAndTakesTurnsWithTheSocket) {
    LoopbackPhone phone(port);
    // The phone owns; the peer owns nothing, yet every one of its datagrams costs a turn (busy reply).
    phoneDelivers(phone, {1, 0});
    hold.store(true);
    phone.send({1, 2, 1});  // the receive thread now waits inside delivery
    for (int i = 0; i < 500 && !held.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(held.load());
    std::size_t accepted = 0;
    for (int i = 0; i < 500; ++i) accepted += server->receiveFromPeer(peerKey, {1, 1, 0, 0, 0}) ? 1 : 0;
    EXPECT_EQ(accepted, UDPServer::peerInboxLimit);
    phone.send({1, 3, 1});
    release();
    // The phone's next datagram is taken in within one peer turn, not after the whole queue.
    ASSERT_TRUE(delivered.waitFor(3));
    EXPECT_EQ(delivered.all()[2].first, (Bytes{1, 3, 1}));
    EXPECT_LE(busyBeforePhone.load(), 16U);
    // And the peer's accepted datagrams are all answered afterwards.
    ASSERT_TRUE(toPeer.waitFor(UDPServer::peerInboxLimit));
}

}  // namespace
}  // namespace krv
