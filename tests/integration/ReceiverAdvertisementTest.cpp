// The receiver executable advertises itself on a real Avahi daemon inside a network namespace, and
// a real mDNS query from the other end of the veth pair sees its name and UDP port; the daemon may
// start after the receiver and restart under it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "net/MdnsQuery.h"
#include "net/NetnsLab.h"

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif

namespace krv::test {
namespace {

using namespace std::chrono_literals;

const std::string instance = std::string(NetnsLab::avahiHostName) + "._korvanenet._udp.local";

std::optional<ResourceRecord> resolve(NetnsLab& lab, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (auto records = queryOnce(lab.querySocket(), instance, typeSRV, std::min<std::chrono::milliseconds>(left, 2s))) {
            for (const auto& rr : *records) {
                if (rr.type == typeSRV && rr.name == instance && rr.ttl > 0) return rr;
            }
        }
    }
    return std::nullopt;
}

// The port of the receiver's "✓ UDP listening on :N" line; 0 when it never came.
int listeningPort(ChildProcess& receiver) {
    const std::string prefix = "✓ UDP listening on :";
    std::string seen;
    if (!receiver.waitForLine(ChildProcess::Stream::out, prefix, 15s, &seen)) return 0;
    const auto at = seen.rfind(prefix);
    return std::atoi(seen.c_str() + at + prefix.size());
}

std::unique_ptr<ChildProcess> startReceiver(NetnsLab& lab, const std::string& port) {
    std::string error;
    auto receiver = ChildProcess::spawn(
        SpawnOptions{{KRV_RECEIVER_PATH, "--headless"},
                     {lab.busEnvironment(), "KRV_PORT=" + port, "KRV_MIDI=jack",
                      "JACK_DEFAULT_SERVER=krv-none-" + std::to_string(::getpid()), "LANGUAGE=en_US"},
                     lab.publisherNamespace(),
                     false},
        error);
    EXPECT_TRUE(receiver) << error;
    return receiver;
}

// A hello from the other end of the veth pair is answered: the phone link works.
bool helloAnsweredFromTheOtherEnd(NetnsLab& lab, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    const std::uint8_t hello[] = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 7};
    if (::sendto(lab.querySocket(), hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return false;
    const auto end = std::chrono::steady_clock::now() + 3s;
    std::uint8_t buffer[2048];
    while (std::chrono::steady_clock::now() < end) {
        pollfd fds{lab.querySocket(), POLLIN, 0};
        if (::poll(&fds, 1, 200) <= 0) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = ::recvfrom(lab.querySocket(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // mDNS answers may share the socket: only the receiver's own reply counts.
        if (got >= 2 && from.sin_port == to.sin_port && buffer[0] == 0x01 && buffer[1] == 0x7F) return true;
    }
    return false;
}

TEST(ReceiverAdvertisement, IsSeenWithItsNameAndPortFromTheOtherEnd) {
    NetnsLab::Outcome outcome;
    std::string why;
    auto lab = NetnsLab::create(outcome, why);
    if (outcome == NetnsLab::Outcome::unavailable) GTEST_SKIP() << "no DNS-SD lab here: " << why;
    ASSERT_TRUE(lab) << why;

    auto receiver = startReceiver(*lab, "52741");
    ASSERT_TRUE(receiver);
    std::string seen;
    const std::string name = NetnsLab::avahiHostName;
    ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ Bonjour advertising: " + name, 15s, &seen)) << seen;

    auto srv = resolve(*lab, 15s);
    ASSERT_TRUE(srv) << "no SRV record for " << instance;
    EXPECT_EQ(srv->srvPort, 52741);
    EXPECT_EQ(srv->srvTarget, name + ".local");
    receiver->stop();
}

// Started before the daemon, with the port left to the system: the advertisement follows the daemon
// through its start and a restart, each time with the port actually bound, and the phone link
// works throughout.
TEST(ReceiverAdvertisement, FollowsTheDaemonThroughALateStartAndARestart) {
    NetnsLab::Outcome outcome;
    std::string why;
    auto lab = NetnsLab::create(outcome, why, NetnsLab::Avahi::later);
    if (outcome == NetnsLab::Outcome::unavailable) GTEST_SKIP() << "no DNS-SD lab here: " << why;
    ASSERT_TRUE(lab) << why;

    auto receiver = startReceiver(*lab, "0");
    ASSERT_TRUE(receiver);
    const int port = listeningPort(*receiver);
    ASSERT_GT(port, 0);
    std::string seen;
    ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✗ Bonjour failed: Daemon not running", 10s, &seen))
        << seen;
    EXPECT_NE(seen.find("(advertising again as soon as avahi-daemon runs)"), std::string::npos) << seen;
    EXPECT_TRUE(helloAnsweredFromTheOtherEnd(*lab, port));

    const std::string advertising = "✓ Bonjour advertising: " + std::string(NetnsLab::avahiHostName);
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(lab->startAvahi(why)) << why;
        const auto started = std::chrono::steady_clock::now();
        seen.clear();
        ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, advertising, 10s, &seen)) << "round " << round << seen;
        EXPECT_EQ(seen.find("Bonjour failed"), std::string::npos) << "a second failure line: " << seen;
        auto srv = resolve(*lab, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     10s - (std::chrono::steady_clock::now() - started)));
        ASSERT_TRUE(srv) << "round " << round << ": not resolvable within 10 s";
        EXPECT_EQ(srv->srvPort, port) << "round " << round;
        EXPECT_TRUE(helloAnsweredFromTheOtherEnd(*lab, port)) << "round " << round;
        if (round == 2) break;

        lab->stopAvahi();
        seen.clear();
        ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✗ Bonjour failed: ", 10s, &seen)) << seen;
        EXPECT_TRUE(helloAnsweredFromTheOtherEnd(*lab, port));
    }
    receiver->stop();
}

}  // namespace
}  // namespace krv::test
