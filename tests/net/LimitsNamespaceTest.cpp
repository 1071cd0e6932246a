// The phone link's limits under forged traffic, in a network namespace of the test's own: forged
// sources are addresses that count as this host's inside the namespace, so the test can both forge
// datagrams from them and count what the receiver sends back to them. Nothing leaves the namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "net/UDPServer.h"

namespace krv::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* receiverAddress = "10.99.0.1";
constexpr const char* phoneAddress = "10.99.0.2";

Bytes hello(std::uint64_t token) {
    Bytes bytes{1, 0};
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(token >> shift));
    return bytes;
}
const Bytes takeOver{1, 37};

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A UDP socket bound to `address` (any port), non-blocking.
class Socket {
public:
    explicit Socket(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in local = ipv4(address, 0);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool bound() const { return bound_; }
    int fd() const { return fd_; }
    void sendTo(const sockaddr_in& to, const Bytes& bytes) {
        if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) {
            sent += bytes.size();
        }
    }
    // Every datagram waiting now.
    std::vector<Bytes> drain() {
        std::vector<Bytes> got;
        Bytes buffer(4096);
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < 0) break;
            got.emplace_back(buffer.begin(), buffer.begin() + n);
            received += static_cast<std::size_t>(n);
        }
        return got;
    }
    std::size_t sent = 0;
    std::size_t received = 0;

private:
    int fd_ = -1;
    bool bound_ = false;
};

// Forges UDP datagrams from any IPv4 source with a raw socket.
class Forger {
public:
    Forger() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {}
    ~Forger() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return fd_ >= 0; }
    bool send(std::uint32_t source, std::uint16_t sourcePort, const sockaddr_in& to, const Bytes& payload) {
        std::uint8_t packet[64] = {};
        const std::size_t length = sizeof(iphdr) + sizeof(udphdr) + payload.size();
        auto* ip = reinterpret_cast<iphdr*>(packet);
        ip->ihl = 5;
        ip->version = 4;
        ip->tot_len = htons(static_cast<std::uint16_t>(length));
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->saddr = htonl(source);
        ip->daddr = to.sin_addr.s_addr;
        auto* udp = reinterpret_cast<udphdr*>(packet + sizeof(iphdr));
        udp->source = htons(sourcePort);
        udp->dest = to.sin_port;
        udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
        std::memcpy(packet + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
        return ::sendto(fd_, packet, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(length);
    }

private:
    int fd_;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double floodSeconds() {
    const char* text = std::getenv("KRV_FLOOD_SECONDS");
    return text ? std::atof(text) : 10.0;
}

// 140 000 hellos a second from all-different forged addresses: the registry stays at its cap, and
// the owner, a phone that says hello once a second, is answered every second.
TEST(HelloFlood, ForgedSourcesFillTheRegistryToItsCapAndTheOwnerIsAnsweredEverySecond) {
    PrivateNetwork network({std::string(receiverAddress) + "/32", std::string(phoneAddress) + "/32"},
                           {"10.100.0.0/16"});
    if (!network.ready()) GTEST_SKIP() << network.why();
    Forger forger;
    ASSERT_TRUE(forger.ready());

    auto server = std::make_shared<UDPServer>(0);
    UDPServer* raw = server.get();
    std::atomic<long> delivered{0};
    server->onDatagram = [raw, &delivered](std::span<const std::uint8_t> bytes, const Delivery& from) {
        ++delivered;
        if (bytes.size() >= 2 && bytes[1] == 0) raw->send(std::array<std::uint8_t, 2>{0x01, 0x7F}, from.from);
    };
    ASSERT_TRUE(server->start().ok());
    const sockaddr_in to = ipv4(receiverAddress, server->boundPort());

    Socket phone(phoneAddress);
    ASSERT_TRUE(phone.bound());
    const Bytes phoneHello = hello(0x1122334455667788ULL);
    phone.sendTo(to, phoneHello);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100; ++i) {
            for (const auto& d : phone.drain()) {
                if (d == Bytes{1, 0x7F}) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }());
    const auto owner = server->liveOwnerKey();
    ASSERT_TRUE(owner.has_value());

    const double seconds = floodSeconds();
    constexpr long perSecond = 140000;
    constexpr int slicesPerSecond = 100;
    std::atomic<bool> stop{false};
    std::atomic<long> forged{0};
    std::thread flood([&] {
        std::mt19937 random(18);
        std::uniform_int_distribution<std::uint32_t> host(1, 0xFFFE);
        std::uniform_int_distribution<int> port(1024, 65535);
        const auto start = Clock::now();
        for (long slice = 0; !stop && slice < static_cast<long>(seconds * slicesPerSecond); ++slice) {
            for (long i = 0; i < perSecond / slicesPerSecond; ++i) {
                if (forger.send((10u << 24) | (100u << 16) | host(random), static_cast<std::uint16_t>(port(random)), to,
                                hello(random()))) {
                    ++forged;
                }
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 / slicesPerSecond * (slice + 1)));
        }
    });

    // Once a second the phone says hello and must hear the reply within that second.
    const auto start = Clock::now();
    int answeredSeconds = 0;
    int seconds_ = 0;
    std::size_t largest = 0;
    for (; seconds_ < static_cast<int>(seconds); ++seconds_) {
        const auto second = start + std::chrono::seconds(seconds_);
        std::this_thread::sleep_until(second);
        phone.drain();
        phone.sendTo(to, phoneHello);
        bool answered = false;
        while (!answered && Clock::now() < second + std::chrono::milliseconds(950)) {
            pollfd p{phone.fd(), POLLIN, 0};
            ::poll(&p, 1, 20);
            for (const auto& d : phone.drain()) answered = answered || d == Bytes{1, 0x7F};
            largest = std::max(largest, server->clientCount());
        }
        if (answered) ++answeredSeconds;
    }
    stop = true;
    flood.join();
    const double rate = static_cast<double>(forged.load()) / seconds;
    std::printf("forged %ld hellos in %.0f s (%.0f a second); largest registry %zu; answered %d of %d seconds\n",
                forged.load(), seconds, rate, largest, answeredSeconds, seconds_);
    EXPECT_EQ(answeredSeconds, seconds_);
    EXPECT_EQ(largest, maxClients);
    EXPECT_LE(server->clientCount(), maxClients);
    EXPECT_EQ(server->liveOwnerKey(), owner);
    // The flood must have been large enough to test anything: many times the registry's cap in
    // distinct sources. How fast this machine forged them is the benchmark's business, not a test's.
    EXPECT_GE(forged.load(), 20 * static_cast<long>(maxClients)) << "the flood itself fell short";
}

// ---- Against the receiver executable -----------------------------------------------------------

struct Receiver {
    std::unique_ptr<ChildProcess> process;
    std::string error;
};

Receiver startReceiver() {
    Receiver r;
    SpawnOptions options;
    options.argv = {KRV_RECEIVER_EXECUTABLE, "--headless"};
    // No MIDI peer: the phone link alone is under test. JACK must not start a server of its own.
    options.env = {"KRV_PORT=52700", "KRV_NO_BONJOUR=1", "KRV_MIDI=jack", "JACK_NO_START_SERVER=1",
                   "JACK_DEFAULT_SERVER=krv-limits-no-server", "LANGUAGE=en", "LC_ALL=C"};
    r.process = ChildProcess::spawn(options, r.error);
    if (r.process && !r.process->waitForLine(ChildProcess::Stream::out, "UDP listening", std::chrono::seconds(10))) {
        r.error = "no UDP listening line";
    }
    return r;
}

// Victims: addresses forged as sources of take-overs and hellos, each a socket that counts what
// the receiver sends it.
struct Victim {
    std::unique_ptr<Socket> socket;
    double interval;  // seconds between its datagrams; 0: one datagram only, at `at`
    double at;
    int sent = 0;
};

TEST(Reflection, ForgedSourcesGetAtMostTenTimesWhatTheySentAndThePhoneKeepsItsLink) {
    PrivateNetwork network({std::string(receiverAddress) + "/32", std::string(phoneAddress) + "/32"},
                           {"10.101.0.0/16"});
    if (!network.ready()) GTEST_SKIP() << network.why();
    auto receiver = startReceiver();
    ASSERT_TRUE(receiver.process && receiver.error.empty()) << receiver.error;
    const sockaddr_in to = ipv4(receiverAddress, 52700);

    Socket phone(phoneAddress);
    ASSERT_TRUE(phone.bound());
    const Bytes phoneHello = hello(0x0A0B0C0D0E0F1011ULL);

    std::vector<Victim> victims;
    std::mt19937 random(37);
    // Twenty addresses that keep firing, 20 datagrams a second each; fifty that fire once.
    for (int i = 0; i < 20; ++i) victims.push_back({std::make_unique<Socket>("10.101.1." + std::to_string(i + 1)), 0.05, 0.5});
    for (int i = 0; i < 50; ++i) {
        victims.push_back({std::make_unique<Socket>("10.101.2." + std::to_string(i + 1)), 0,
                           std::uniform_real_distribution<double>(0.5, 9.0)(random)});
    }
    for (const auto& v : victims) ASSERT_TRUE(v.socket->bound());

    constexpr int seconds = 10;
    const auto start = Clock::now();
    std::array<int, seconds> replies{};
    std::array<int, seconds> meters{};
    std::array<int, seconds> busy{};
    double firstScreenAt = -1;
    int nextHello = 0;
    while (secondsSince(start) < seconds + 1.0) {
        const double t = secondsSince(start);
        if (t < seconds && t >= nextHello) {
            phone.sendTo(to, phoneHello);
            ++nextHello;
        }
        for (auto& v : victims) {
            if (t >= seconds) break;
            const bool due = v.interval > 0 ? t >= v.at + v.sent * v.interval : (v.sent == 0 && t >= v.at);
            if (!due) continue;
            v.socket->sendTo(to, (v.sent % 2 == 0) ? takeOver : hello(random()));
            ++v.sent;
        }
        pollfd p{phone.fd(), POLLIN, 0};
        ::poll(&p, 1, 2);
        for (const auto& d : phone.drain()) {
            const auto second = std::min(static_cast<int>(secondsSince(start)), seconds - 1);
            if (d.size() < 2) continue;
            if (d[1] == 0x7F) ++replies[second];
            if (d[1] == 17) ++meters[second];
            if (d[1] == 0x7D) ++busy[second];
            if (d[1] == 29 && firstScreenAt < 0) firstScreenAt = secondsSince(start);
        }
        for (auto& v : victims) v.socket->drain();
    }
    receiver.process->stop();

    for (const auto& v : victims) {
        EXPECT_LE(v.socket->received, 10 * v.socket->sent)
            << "victim with " << v.sent << " datagrams sent " << v.socket->sent << " bytes, got " << v.socket->received;
    }
    std::size_t forgedIn = 0;
    std::size_t reflected = 0;
    for (const auto& v : victims) {
        forgedIn += v.socket->sent;
        reflected += v.socket->received;
    }
    std::printf("forged %zu bytes in, %zu bytes out to the forged sources; phone's first screen at %.3f s\n", forgedIn,
                reflected, firstScreenAt);
    EXPECT_GE(firstScreenAt, 0.0);
    EXPECT_LT(firstScreenAt, 0.5);
    for (int s = 0; s < seconds; ++s) {
        EXPECT_GE(replies[s], 1) << "second " << s;
        EXPECT_EQ(busy[s], 0) << "second " << s;
        // The 60 Hz meter stream; from its second hello on the phone is confirmed.
        if (s >= 2) {
            EXPECT_GE(meters[s], 30) << "second " << s;
        }
    }
}

// Nobody owns the receiver: one forged hello gets the hello reply and one first screen, and then
// nothing more, though it stays the owner until its record goes stale.
TEST(Reflection, AForgedHelloToAFreeReceiverGetsOneFirstScreenAndNoStream) {
    PrivateNetwork network({std::string(receiverAddress) + "/32"}, {"10.101.0.0/16"});
    if (!network.ready()) GTEST_SKIP() << network.why();
    auto receiver = startReceiver();
    ASSERT_TRUE(receiver.process && receiver.error.empty()) << receiver.error;
    const sockaddr_in to = ipv4(receiverAddress, 52700);
    Socket victim("10.101.3.1");
    ASSERT_TRUE(victim.bound());
    victim.sendTo(to, hello(77));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    victim.sendTo(to, hello(77));  // a second one within the confirmation gap: no second first screen
    const auto start = Clock::now();
    std::map<int, int> types;
    while (secondsSince(start) < 7.0) {
        pollfd p{victim.fd(), POLLIN, 0};
        ::poll(&p, 1, 50);
        for (const auto& d : victim.drain()) {
            if (d.size() >= 2) ++types[d[1]];
        }
    }
    receiver.process->stop();
    EXPECT_EQ(types[0x7F], 2);   // both hellos answered
    EXPECT_EQ(types[29], 1);     // one first screen (its last message)
    EXPECT_EQ(types[27], 0);     // no track table
    EXPECT_LE(victim.received, 10 * victim.sent + firstScreenAllowance);
    // The meter stream to it is bounded by ten times what it sent, not by the first screen's allowance.
    EXPECT_LE(types[17] * 18, static_cast<int>(10 * victim.sent));
    std::printf("one forged hello pair (%zu bytes) brought %zu bytes; meters %d\n", victim.sent, victim.received,
                types[17]);
}

}  // namespace
}  // namespace krv::test
