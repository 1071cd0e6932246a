// The receiver executable against PTSL servers that misbehave on the fixed port 127.0.0.1:31416.
// Each test moves into a network namespace of its own first, so the port, the peer,
// the receiver and the phone are all private to it: no other receiver on the machine sees them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "net/ChildProcess.h"
#include "net/LoopbackPhone.h"
#include "net/PrivateNetwork.h"
#include "support/ProcessPeers.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::uint16_t ptslPort = 31416;
const std::vector<std::uint8_t> hello = {0x01, 0x00, 0x4B, 0x52, 0x56, 0x00, 0x00, 0x00, 0x00, 0x2A};
const std::vector<std::uint8_t> rescan = {0x01, 12};

// A resident-set figure of a process from /proc, in kB: "VmHWM" (peak) or "VmRSS".
long memoryKB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

class ReceiverAgainstPTSL : public ::testing::Test {
protected:
    void SetUp() override {
        if (!network.ready()) GTEST_SKIP() << "needs a network namespace of its own (root): " << network.why();
    }

    void startReceiver() {
        udpPort = freeUdpPort();
        std::string why;
        receiver = ChildProcess::spawn(
            {{KRV_RECEIVER_PATH, "--headless"},
             {"KRV_PORT=" + std::to_string(udpPort), "KRV_NO_BONJOUR=1", "KRV_MIDI=jack",
              "JACK_DEFAULT_SERVER=krv-no-such-server", "JACK_NO_START_SERVER=1", "LANGUAGE=en", "LC_ALL=C"},
             {},
             false},
            why);
        ASSERT_NE(receiver, nullptr) << why;
        ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "UDP", 10s)) << "the receiver never started its UDP server";
        phone = std::make_unique<LoopbackPhone>(udpPort);
    }

    // The phone says hello and asks for a rescan: the receiver's name refresh calls PTSL at once.
    void askForNames() {
        phone->send(hello);
        std::this_thread::sleep_for(100ms);
        phone->send(rescan);
    }

    // SIGTERM, then the seconds until the process ended, and its exit status.
    std::pair<double, std::optional<int>> terminate() {
        const auto start = Steady::now();
        ::kill(receiver->pid(), SIGTERM);
        auto status = receiver->waitExit(5s);
        const double took = std::chrono::duration<double>(Steady::now() - start).count();
        std::printf("receiver ended %.3f s after SIGTERM\n", took);
        // What it said, for a slow end.
        if (took >= 1.0) {
            while (auto line = receiver->readLine(ChildProcess::Stream::out, 100ms)) std::printf("  | %s\n", line->c_str());
            while (auto line = receiver->readLine(ChildProcess::Stream::err, 100ms)) std::printf("  ! %s\n", line->c_str());
        }
        return {took, status};
    }

    // First, so that it is left last: the port, the peer, the receiver and the phone are all in it.
    PrivateNetwork network{std::vector<std::string>{}};
    std::uint16_t udpPort = 0;
    std::unique_ptr<ChildProcess> receiver;
    std::unique_ptr<LoopbackPhone> phone;
};

TEST_F(ReceiverAgainstPTSL, SigtermEndsItPromptlyWhileACallDrips) {
    std::string why;
    auto peer = PeerProcess::script("h2peer.py", "raw-drip", why, ptslPort);
    ASSERT_NE(peer, nullptr) << why;
    startReceiver();
    askForNames();
    ASSERT_TRUE(peer->saw("CONNECTION 1", 5s)) << "the receiver never called PTSL";
    std::this_thread::sleep_for(200ms);  // inside the call now, waiting for the next byte
    const auto [took, status] = terminate();
    ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 1.5);
}

TEST_F(ReceiverAgainstPTSL, SigtermEndsItPromptlyWhileConnectingToAListenerThatNeverAccepts) {
    // Backlog 0 with its one place taken: the receiver's handshake gets no answer at all.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ptslPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Closed however the test ends, so the port is free for the next test in this namespace.
    struct Closer {
        std::vector<int>& fds;
        ~Closer() {
            for (int fd : fds) ::close(fd);
        }
    };
    fillers.push_back(listener);
    Closer closer{fillers};
    std::this_thread::sleep_for(100ms);
    startReceiver();
    askForNames();
    std::this_thread::sleep_for(500ms);  // the connect is under way by now
    const auto [took, status] = terminate();
    ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 1.5);
}

TEST_F(ReceiverAgainstPTSL, AFloodingServerLeavesItsMemoryBounded) {
    std::string why;
    auto peer = PeerProcess::script("h2peer.py", "raw-flood", why, ptslPort);
    ASSERT_NE(peer, nullptr) << why;
    startReceiver();
    askForNames();
    std::string seen;
    ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "FLOW_CONTROL_ERROR", 10s, &seen))
        << "the flood did not end in a flow-control error; the receiver said:\n" << seen;
    // More floods, each on a fresh connection: memory must not grow with them.
    for (int i = 0; i < 3; ++i) {
        phone->send(rescan);
        std::this_thread::sleep_for(700ms);
    }
    const long peak = memoryKB(receiver->pid(), "VmHWM");
    ASSERT_GT(peak, 0);
    std::printf("receiver's peak resident set after four floods: %ld kB\n", peak);
    EXPECT_LT(peak, 64 * 1024) << "peak resident set " << peak << " kB";
    const auto [took, status] = terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krv::test
