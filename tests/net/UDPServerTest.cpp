// The UDP server on loopback with a manual clock: ownership, busy reply, truncation, broadcast,
// the owner route it sends by, a flood of source ports, start errors and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/resource.h>

#include "LoopbackPhone.h"
#include "net/UDPServer.h"

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Family;
using test::LoopbackPhone;

const Bytes busy{0x01, 0x7D};

// The client key the dual-stack server forms for a phone's socket.
ClientKey keyOf(const LoopbackPhone& phone) { return *ClientKey::fromText(phone.ip(), phone.port()); }

struct Delivered {
    Bytes bytes;
    ClientKey key;
    bool confirmed = false;
};

// Records what the server hands on; tests wait for a count with a deadline.
class DeliveryLog {
public:
    void add(std::span<const std::uint8_t> bytes, const Delivery& from) {
        std::lock_guard lock(mutex_);
        deliveries_.push_back({Bytes(bytes.begin(), bytes.end()), from.from, from.confirmed});
        changed_.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return deliveries_.size() >= count; });
    }
    std::vector<Delivered> all() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivered> deliveries_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds deadline = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

Bytes hello(std::uint64_t token) {
    Bytes bytes{1, 0};
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(token >> shift));
    return bytes;
}

class UDPServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<UDPServer>(0, clock);
        server->onDatagram = [this](std::span<const std::uint8_t> bytes, const Delivery& from) { log.add(bytes, from); };
        auto started = server->start();
        ASSERT_TRUE(started.ok()) << started.error().description;
        port = server->boundPort();
        ASSERT_NE(port, 0);
    }

    // Sends and waits until the server has delivered it (the sender must be the owner then).
    void deliver(const LoopbackPhone& phone, const Bytes& bytes) {
        std::size_t before = log.all().size();
        phone.send(bytes);
        ASSERT_TRUE(log.waitFor(before + 1));
    }
    void expectBusy(const LoopbackPhone& phone, const Bytes& bytes) {
        phone.send(bytes);
        EXPECT_EQ(phone.receive(), busy);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DeliveryLog log;
    std::shared_ptr<UDPServer> server;
    std::uint16_t port = 0;
};

TEST_F(UDPServerTest, FirstSenderOwnsOthersGetBusyAndAreListed) {
    LoopbackPhone a(port, Family::ipv4);
    LoopbackPhone b(port, Family::ipv6);
    deliver(a, {1, 1, 3, 0x3F, 0xFF});
    expectBusy(b, {1, 1, 3, 0, 0});
    deliver(a, {1, 2, 3});
    expectBusy(b, {1, 0});

    auto delivered = log.all();
    ASSERT_EQ(delivered.size(), 2U);
    EXPECT_EQ(delivered[0].bytes, (Bytes{1, 1, 3, 0x3F, 0xFF}));
    EXPECT_EQ(delivered[0].key, keyOf(a));
    EXPECT_EQ(delivered[1].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(server->liveOwnerKey(), keyOf(a));
    EXPECT_EQ(server->ownerIP(), "::ffff:127.0.0.1");
    EXPECT_EQ(server->connectedIPs(), (std::vector<std::string>{"::1", "::ffff:127.0.0.1"}));

    server->send(Bytes{1, 0x7F}, keyOf(b));
    EXPECT_EQ(b.receive(), (Bytes{1, 0x7F}));
    server->send(Bytes{1, 0x7F}, *ClientKey::fromText("192.0.2.1", 1));  // unknown key: nothing, no failure
}

TEST_F(UDPServerTest, DeliversExactBytesUpToTheBufferAndIgnoresEmptyDatagrams) {
    LoopbackPhone a(port);
    Bytes big(3000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes full(2048, 0x5A);
    a.send(big);
    a.send(Bytes{});
    a.send({1});
    a.send(full);
    ASSERT_TRUE(log.waitFor(3));
    auto delivered = log.all();
    ASSERT_EQ(delivered.size(), 3U);
    EXPECT_EQ(delivered[0].bytes, Bytes(big.begin(), big.begin() + 2048));
    EXPECT_EQ(delivered[1].bytes, Bytes{1});
    EXPECT_EQ(delivered[2].bytes, full);
}

TEST_F(UDPServerTest, EmptyDatagramDoesNotRegisterTheSender) {
    LoopbackPhone a(port);
    LoopbackPhone b(port);
    b.send(Bytes{});
    deliver(a, {1, 1});
    EXPECT_EQ(server->clientCount(), 1U);
    EXPECT_EQ(log.all()[0].key, keyOf(a));
}

TEST_F(UDPServerTest, SilentOwnerLosesOwnershipAtSixSeconds) {
    LoopbackPhone a(port);
    LoopbackPhone b(port);
    deliver(a, {1, 1});
    clock->advance(5.9);
    expectBusy(b, {1, 1});
    clock->advance(0.1);
    deliver(b, {1, 2, 0});
    EXPECT_EQ(log.all().back().key, keyOf(b));
    EXPECT_EQ(server->liveOwnerKey(), keyOf(b));
    expectBusy(a, {1, 1});
}

TEST_F(UDPServerTest, SameTokenFromANewPortTakesOverAndDropsTheOldRecord) {
    auto a = std::make_unique<LoopbackPhone>(port);
    deliver(*a, hello(42));
    LoopbackPhone samePhoneNewPort(port);
    deliver(samePhoneNewPort, hello(42));
    EXPECT_EQ(server->liveOwnerKey(), keyOf(samePhoneNewPort));
    EXPECT_EQ(server->clientCount(), 1U);
    EXPECT_EQ(server->connectedIPs().size(), 1U);
}

TEST_F(UDPServerTest, TakeOverRequestMovesOwnershipAndKeepsTheOldRecord) {
    LoopbackPhone a(port);
    LoopbackPhone b(port);
    deliver(a, {1, 1});
    deliver(b, {1, 37});
    EXPECT_EQ(server->liveOwnerKey(), keyOf(b));
    EXPECT_EQ(server->clientCount(), 2U);
    expectBusy(a, {1, 1});
}

TEST_F(UDPServerTest, BroadcastGoesToTheLiveOwnerOnlyAndPrunesStaleRecords) {
    LoopbackPhone a(port);
    LoopbackPhone b(port);
    deliver(a, {1, 1});
    expectBusy(b, {1, 1});

    const Bytes feedback{1, 18, 0, 0x1F, 0xFF};
    const Bytes marker{1, 0x7F};
    server->broadcast(feedback);
    EXPECT_EQ(a.receive(), feedback);
    // b's next datagram is the marker sent after the broadcast: the broadcast skipped it.
    server->send(marker, keyOf(b));
    EXPECT_EQ(b.receive(), marker);

    clock->advance(6.0);
    server->broadcast(feedback);
    EXPECT_EQ(server->clientCount(), 0U);
    EXPECT_EQ(server->liveOwnerKey(), std::nullopt);
    EXPECT_EQ(server->ownerIP(), std::nullopt);
    EXPECT_TRUE(server->connectedIPs().empty());

    // After the stale owner is gone anyone takes over, and nothing was sent to a in between.
    deliver(a, {1, 1});
    server->send(marker, keyOf(a));
    EXPECT_EQ(a.receive(), marker);
}

// broadcast sends by a route kept beside the registry; after every way the owner or its record
// changes, each broadcast must reach the phone the registry names then, and only that one.
TEST(UDPServerBroadcast, FollowsEveryChangeOfOwner) {
    enum class Op { deliver, turnedAway, advance, broadcast, query };
    struct Step {
        Op op;
        int phone = 0;  // 0 a, 1 b, 2 a's phone on a new port
        Bytes bytes = {1, 1};
        Seconds dt = 0;
    };
    auto deliver = [](int phone, Bytes bytes = {1, 1}) { return Step{Op::deliver, phone, std::move(bytes)}; };
    auto busyFrom = [](int phone) { return Step{Op::turnedAway, phone}; };
    auto advance = [](Seconds dt) { return Step{Op::advance, 0, {}, dt}; };
    const Step broadcast{Op::broadcast};
    const Step query{Op::query};  // liveOwnerKey, which clears a stale owner
    using Heard = std::array<std::vector<int>, 3>;  // per phone, the numbers of the broadcasts it got
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Heard heard;
        std::size_t records;  // after the last broadcast
    };
    const Case cases[] = {
        {"the first phone", {deliver(0), broadcast}, {{{1}, {}, {}}}, 1},
        {"owner silent 5.9 s", {deliver(0), broadcast, advance(5.9), broadcast}, {{{1, 2}, {}, {}}}, 1},
        {"owner silent 6.0 s", {deliver(0), broadcast, advance(6.0), broadcast}, {{{1}, {}, {}}}, 0},
        {"take-over request", {deliver(0), busyFrom(1), broadcast, deliver(1, {1, 37}), broadcast},
         {{{1}, {2}, {}}}, 2},
        {"token take-over from a new port", {deliver(0, hello(42)), broadcast, deliver(2, hello(42)), broadcast},
         {{{1}, {}, {2}}}, 1},
        {"stale owner pruned, then back", {deliver(0), advance(6.0), broadcast, deliver(0), broadcast},
         {{{2}, {}, {}}}, 1},
        {"stale owner replaced before any prune", {deliver(0), broadcast, advance(6.0), deliver(1), broadcast},
         {{{1}, {2}, {}}}, 1},
        {"stale waiting phone pruned, owner goes on",
         {deliver(0), busyFrom(1), advance(5.0), deliver(0), broadcast, advance(1.5), broadcast},
         {{{1, 2}, {}, {}}}, 1},
        {"owner cleared by a query, clock set back",
         {deliver(0), broadcast, advance(6.0), query, advance(-6.0), broadcast}, {{{1}, {}, {}}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clock = std::make_shared<ManualClock>();
        DeliveryLog log;
        auto server = std::make_shared<UDPServer>(0, clock);
        server->onDatagram = [&log](std::span<const std::uint8_t> bytes, const Delivery& from) { log.add(bytes, from); };
        ASSERT_TRUE(server->start().ok());
        std::vector<std::unique_ptr<LoopbackPhone>> phones;
        for (int i = 0; i < 3; ++i) phones.push_back(std::make_unique<LoopbackPhone>(server->boundPort()));
        int sent = 0;
        for (const auto& step : c.steps) {
            switch (step.op) {
            case Op::deliver: {
                const std::size_t before = log.all().size();
                phones[step.phone]->send(step.bytes);
                ASSERT_TRUE(log.waitFor(before + 1));
                break;
            }
            case Op::turnedAway:
                phones[step.phone]->send(step.bytes);
                ASSERT_EQ(phones[step.phone]->receive(), busy);
                break;
            case Op::advance: clock->advance(step.dt); break;
            case Op::broadcast: server->broadcast(Bytes{1, 17, static_cast<std::uint8_t>(++sent)}); break;
            case Op::query: server->liveOwnerKey(); break;
            }
        }
        Heard heard;
        for (std::size_t i = 0; i < phones.size(); ++i) {
            while (auto datagram = phones[i]->receive(std::chrono::milliseconds(100))) {
                ASSERT_EQ(datagram->size(), 3U);
                heard[i].push_back((*datagram)[2]);
            }
        }
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(server->clientCount(), c.records);
    }
}

TEST_F(UDPServerTest, FloodOfSourcePortsIsBoundedByTheCapAndLiveness) {
    constexpr int phones = 1000;
    LoopbackPhone owner(port);
    deliver(owner, {1, 1});
    std::vector<std::unique_ptr<LoopbackPhone>> flood;
    for (int i = 0; i < phones; ++i) {
        flood.push_back(std::make_unique<LoopbackPhone>(port));
        clock->advance(0.002);  // within the new-sender intake budget; 2 s in all, inside the liveness window
        // One at a time, each answered, so the socket's receive queue never overflows.
        expectBusy(*flood.back(), {1, 1, 0, 0, 0});
        ASSERT_LE(server->clientCount(), maxClients);
    }
    // Full, with the owner kept: the least recently seen others made room.
    EXPECT_EQ(server->clientCount(), maxClients);
    EXPECT_EQ(server->liveOwnerKey(), keyOf(owner));
    EXPECT_EQ(server->connectedIPs().size(), maxClients);
    deliver(owner, {1, 2, 0});
    EXPECT_EQ(log.all().size(), 2U);  // only the owner's datagrams were delivered
    // The newest sender still has its record: a second phone of a user is answered.
    server->send(Bytes{1, 0x7F}, keyOf(*flood.back()));
    EXPECT_EQ(flood.back()->receive(), (Bytes{1, 0x7F}));

    clock->advance(6.0);
    LoopbackPhone late(port);
    deliver(late, {1, 1});
    // Everything stale went on intake, except the old owner's record, which broadcast prunes.
    EXPECT_EQ(server->clientCount(), 2U);
    EXPECT_EQ(server->liveOwnerKey(), keyOf(late));
    server->broadcast(Bytes{1, 18});
    EXPECT_EQ(server->clientCount(), 1U);
}

TEST_F(UDPServerTest, DestroyingTheServerFromItsOwnCallbackEndsTheThread) {
    auto doomed = std::make_shared<UDPServer>(0, clock);
    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false;
    doomed->onDatagram = [&](std::span<const std::uint8_t>, const Delivery&) {
        std::lock_guard lock(mutex);
        doomed.reset();  // the last reference: the destructor runs on the receive thread
        destroyed = true;
        done.notify_all();
    };
    std::uint16_t doomedPort;
    {
        // Under the callback's lock: the receive thread runs from start on.
        std::lock_guard lock(mutex);
        ASSERT_TRUE(doomed->start().ok());
        doomedPort = doomed->boundPort();
    }
    LoopbackPhone a(doomedPort);
    a.send({1, 1});
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return destroyed; }));
}

Client routed(std::uint8_t fill, std::uint32_t len) {
    Client c;
    c.addr.fill(fill);
    c.len = len;
    return c;
}

TEST(OwnerRoute, HoldsForARoutableOwnerWhileNothingCanBeStale) {
    constexpr TimeStamp seen = 1'000'000.0;
    const Client owner = routed(0x5A, 28);
    const Client tooLong = routed(0x5A, OwnerRoute::maxAddress + 1);
    const Client empty = routed(0x5A, 0);
    struct Case {
        const char* what;
        const Client* owner;
        TimeStamp at;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"no owner", nullptr, seen, 0},
        {"just seen", &owner, seen, 28},
        {"oldest record 5.9 s old", &owner, seen + 5.9, 28},
        {"oldest record 6.0 s old", &owner, seen + 6.0, 0},
        {"clock behind the records", &owner, seen - 60.0, 28},
        {"address longer than a route holds", &tooLong, seen, 0},
        {"no address", &empty, seen, 0},
    };
    for (const auto& c : cases) {
        OwnerRoute route;
        route.publish(&owner, seen);
        route.publish(c.owner, seen);  // the last publish wins
        OwnerRoute::Address to{};
        EXPECT_EQ(route.read(c.at, to), c.length) << c.what;
        if (c.length != 0) {
            EXPECT_EQ(std::memcmp(to.data(), owner.addr.data(), c.length), 0) << c.what;
        }
    }
}

// A reader racing the writer gets one whole published address or nothing, never a mix.
TEST(OwnerRoute, AReadRacingAWriteNeverTears) {
    constexpr TimeStamp seen = 1'000'000.0;
    const Client first = routed(0x11, 28);
    const Client second = routed(0x22, 16);
    OwnerRoute route;
    route.publish(&first, seen);
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::thread writer([&] {
        for (long i = 0; !stop; ++i) {
            route.publish(i % 2 ? &first : &second, seen);
            writes = i + 1;
        }
    });
    // Until enough whole reads have overlapped enough writes, or a deadline for the sanitizer trees;
    // reads that meet a write come back empty.
    long whole = 0;
    long torn = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((whole < 200'000 || writes < 1'000'000) && std::chrono::steady_clock::now() < deadline) {
        OwnerRoute::Address to{};
        const std::uint32_t length = route.read(seen, to);
        if (length == 0) continue;
        std::array<std::uint8_t, OwnerRoute::maxAddress> bytes{};
        std::memcpy(bytes.data(), to.data(), bytes.size());
        const std::uint8_t fill = length == 28 ? 0x11 : 0x22;
        const bool isWhole = (length == 28 || length == 16) &&
                             std::all_of(bytes.begin(), bytes.begin() + length, [&](auto b) { return b == fill; });
        ++(isWhole ? whole : torn);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(whole, 0);
    EXPECT_GT(writes, 0);
}

TEST(UDPServerStart, PortInUseFailsWithBindErrorAndLeavesAQuietServer) {
    UDPServer first(0);
    ASSERT_TRUE(first.start().ok());
    // Also a second receiver on the same machine must not share the port.
    UDPServer second(first.boundPort());
    auto started = second.start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().domain, "UDPServer");
    EXPECT_EQ(started.error().code, EADDRINUSE);
    EXPECT_EQ(started.error().description, std::string("bind: ") + std::strerror(EADDRINUSE));
    EXPECT_EQ(started.error().description, "bind: Address already in use");
    second.broadcast(Bytes{1, 18});
    second.send(Bytes{1, 18}, *ClientKey::fromText("::1", 1));
    EXPECT_TRUE(second.connectedIPs().empty());
    EXPECT_EQ(second.ownerIP(), std::nullopt);
    EXPECT_EQ(second.liveOwnerKey(), std::nullopt);
}

// No descriptors left: the socket call itself fails, and the server stays inert.
TEST(UDPServerStart, SocketFailureNamesTheSocketCall) {
    UDPServer server(0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    auto started = server.start();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().domain, "UDPServer");
    EXPECT_EQ(started.error().code, EMFILE);
    EXPECT_EQ(started.error().description, "socket: Too many open files");
    server.broadcast(Bytes{1, 18});
    server.send(Bytes{1, 18}, *ClientKey::fromText("::1", 1));
    EXPECT_EQ(server.boundPort(), 0);
}

TEST(UDPServerStart, NeverStartedServerIsInert) {
    UDPServer idle(0);
    idle.broadcast(Bytes{1, 18});
    idle.send(Bytes{1, 18}, *ClientKey::fromText("::1", 1));
    EXPECT_EQ(idle.boundPort(), 0);
    EXPECT_TRUE(idle.connectedIPs().empty());
}

}  // namespace
}  // namespace krv
