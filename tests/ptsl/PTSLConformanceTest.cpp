// The HTTP/2 client against servers written elsewhere: the python h2 state machine, frames written
// by hand for what h2 will not send, nghttpd and grpcio's server. Each case states the result or
// the exact error, how long the call may take, and what the server must have seen of the client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Http2Frames.h"
#include "PeerProcess.h"
#include "ptsl/PTSLClient.h"
#include "ptsl/PTSLWire.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;
using Steady = std::chrono::steady_clock;

constexpr std::string_view path = "/ptsl.PTSL/SendGrpcRequest";

// A request of `size` bytes with a recognisable pattern.
Bytes requestOf(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>('a' + i % 26);
    return out;
}

// What the peers answer: the request's size and its first 32 bytes.
Bytes echoOf(const Bytes& request) {
    std::string text = "got " + std::to_string(request.size()) + ":";
    text.append(asText(request).substr(0, 32));
    return Bytes(text.begin(), text.end());
}

Bytes nineMegabytes() {
    Bytes out(9000000, 0);
    for (std::size_t i = 0; i < 9000000 / 256 * 256; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

PTSLError connectionError(const std::string& code, const std::string& detail) {
    return PTSLError::malformedResponse("HTTP/2 connection error " + code + ": " + detail);
}

struct Expect {
    std::optional<Bytes> message;  // the answer, or
    std::optional<PTSLError> error;
    static Expect answer(Bytes m) { return {std::move(m), std::nullopt}; }
    static Expect failure(PTSLError e) { return {std::nullopt, std::move(e)}; }
};

struct WireCase {
    const char* scenario;
    std::size_t requestSize;
    int calls;          // each call must come out as expected
    Expect expected;
    double maxSeconds;  // for all the calls together
    std::vector<std::string> peerSaw;  // report lines the peer must have printed
};

void checkCalls(PTSLWire& wire, const WireCase& c, PeerProcess& peer) {
    const Bytes request = requestOf(c.requestSize);
    const auto start = Steady::now();
    std::string outcome;
    for (int i = 0; i < c.calls; ++i) {
        auto got = wire.call(path, request);
        outcome = got.ok() ? std::to_string(got.value().size()) + "-byte answer" : got.error().description();
        if (c.expected.message) {
            ASSERT_TRUE(got.ok()) << c.scenario << " call " << i << ": " << got.error().description();
            EXPECT_EQ(got.value().size(), c.expected.message->size()) << c.scenario;
            EXPECT_TRUE(got.value() == *c.expected.message) << c.scenario << " call " << i;
        } else {
            ASSERT_FALSE(got.ok()) << c.scenario << " call " << i;
            EXPECT_EQ(got.error(), *c.expected.error) << c.scenario << ": " << got.error().description();
        }
    }
    const std::chrono::duration<double> took = Steady::now() - start;
    std::printf("%-24s %d call(s) %.3f s: %s\n", c.scenario, c.calls, took.count(), outcome.c_str());
    EXPECT_LT(took.count(), c.maxSeconds) << c.scenario;
    for (const std::string& line : c.peerSaw) EXPECT_TRUE(peer.saw(line, 3s)) << c.scenario << " peer never said " << line;
    // A peer that raised an error of its own (h2 refusing a frame of ours) shows it here.
    for (const std::string& line : peer.lines(50ms)) EXPECT_EQ(line.rfind("PEER-ERROR", 0), std::string::npos) << line;
}

// The deadline is far above every bound, so a case that only ends at its deadline fails by its time.
void runCases(const char* script, const std::vector<WireCase>& cases, Seconds timeout = 10.0) {
    for (const WireCase& c : cases) {
        std::string why;
        auto peer = PeerProcess::script(script, c.scenario, why);
        ASSERT_NE(peer, nullptr) << why;
        PTSLWire wire({"127.0.0.1", peer->port(), timeout});
        checkCalls(wire, c, *peer);
    }
}

TEST(PTSLConformanceTest, AgainstTheH2StateMachine) {
    const Bytes small = requestOf(100);
    const Bytes large = requestOf(300000);
    runCases("h2peer.py", {
        {"h2-plain", 100, 3, Expect::answer(echoOf(small)), 2.0, {"CONNECTION 1", "REQUEST 100"}},
        // Pad Length 0, then 200 bytes of padding: the message only.
        {"h2-padded", 100, 4, Expect::answer(echoOf(small)), 2.0, {}},
        // A request of 300 kB through a 1 KiB stream window: split to the frame size, waiting for updates.
        {"h2-small-window", 300000, 2, Expect::answer(echoOf(large)), 8.0, {"REQUEST 300000"}},
        // 9 MB, beyond our 8 MiB windows: both are replenished.
        {"h2-large", 100, 1, Expect::answer(nineMegabytes()), 8.0, {}},
        {"h2-trailers-only", 100, 1, Expect::failure(PTSLError::grpc(12, "no method \"x\" \xE2\x9C\x93")), 2.0, {}},
        {"h2-message-then-error", 100, 1, Expect::failure(PTSLError::grpc(13, "went wrong")), 2.0, {}},
        {"h2-http-500", 100, 1, Expect::failure(PTSLError::httpStatus(500)), 2.0, {}},
        {"h2-http-404", 100, 1, Expect::failure(PTSLError::httpStatus(404)), 2.0, {}},
        {"h2-two-messages", 100, 1,
         Expect::failure(PTSLError::malformedResponse("more than one message in a unary answer")), 2.0, {}},
    });
}

TEST(PTSLConformanceTest, AgainstRawFrames) {
    const Bytes small = requestOf(100);
    runCases("h2peer.py", {
        {"raw-continuation", 100, 2, Expect::answer(echoOf(small)), 1.5, {}},
        {"raw-padded-headers", 100, 2, Expect::answer(echoOf(small)), 1.5, {}},
        {"raw-padding-too-long", 100, 1,
         Expect::failure(connectionError("PROTOCOL_ERROR", "padding as long as the frame")), 1.5, {"GOAWAY 1"}},
        {"raw-garbage-preface", 100, 1,
         Expect::failure(connectionError("PROTOCOL_ERROR", "the server's first frame is not SETTINGS")), 1.5,
         {"GOAWAY 1"}},
        {"raw-oversized-frame", 100, 1,
         Expect::failure(connectionError("FRAME_SIZE_ERROR", "frame larger than 16384 bytes")), 1.5, {"GOAWAY 6"}},
        {"raw-push-promise", 100, 1,
         Expect::failure(connectionError("PROTOCOL_ERROR", "PUSH_PROMISE with push disabled")), 1.5, {"GOAWAY 1"}},
        {"raw-data-on-stream-0", 100, 1,
         Expect::failure(connectionError("PROTOCOL_ERROR", "DATA or HEADERS on stream 0")), 1.5, {"GOAWAY 1"}},
        // A 16 MiB answer announced and 32 MiB sent at once: stopped where the window ends, not buffered.
        {"raw-flood", 100, 1,
         Expect::failure(connectionError("FLOW_CONTROL_ERROR", "DATA beyond the stream window")), 2.5, {}},
        // GOAWAY covering the stream in flight: that answer still counts; the next call opens a new connection.
        {"raw-graceful-goaway", 100, 3, Expect::answer(echoOf(small)), 1.5, {"CONNECTION 3"}},
        {"raw-refusing-goaway", 100, 1, Expect::failure(PTSLError::transport("server sent GOAWAY")), 1.5, {}},
    });
    // A byte every 2.5 s: the deadline of 3 s ends the call, not the bytes.
    runCases("h2peer.py", {{"raw-drip", 100, 1, Expect::failure(PTSLError::timedOut()), 3.8, {}}}, 3.0);
}

TEST(PTSLConformanceTest, AnAnswerThatArrivedWholeStandsWhenTheLastWriteFails) {
    std::string why;
    auto peer = PeerProcess::script("h2peer.py", "raw-answer-then-reset", why);
    ASSERT_NE(peer, nullptr) << why;
    const Bytes request = requestOf(100);
    // Fresh connections, each reset right after its answer; the race is lost or won per call.
    for (int i = 0; i < 40; ++i) {
        PTSLWire wire({"127.0.0.1", peer->port(), 10.0});
        auto got = wire.call(path, request);
        ASSERT_TRUE(got.ok()) << "call " << i << ": " << got.error().description();
        EXPECT_EQ(got.value(), echoOf(request));
    }
}

TEST(PTSLConformanceTest, AListenerThatNeverAcceptsEndsAtTheDeadline) {
    // Backlog 0 and one connection waiting in it: the next handshake gets no answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    struct Case {
        const char* name;
        std::function<Result<Bytes, PTSLError>(std::uint16_t)> run;
    };
    const Bytes request = requestOf(10);
    const std::vector<Case> cases = {
        {"one call", [&](std::uint16_t port) { return PTSLWire({"127.0.0.1", port, 1.5}).call(path, request); }},
        // The client's retry shares the operation's deadline instead of starting a new one.
        {"a client operation with its retry", [&](std::uint16_t port) -> Result<Bytes, PTSLError> {
             PTSLClient client("larkspan", "Korvane", PTSLEndpoint{"127.0.0.1", port, 1.5});
             auto got = client.setMute({"A"}, true);
             if (!got.ok()) return got.error();
             return Bytes{};
         }},
    };
    for (const Case& c : cases) {
        const auto start = Steady::now();
        auto got = c.run(ntohs(address.sin_port));
        const std::chrono::duration<double> took = Steady::now() - start;
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error(), PTSLError::timedOut()) << c.name << ": " << got.error().description();
        EXPECT_GE(took.count(), 1.4) << c.name;
        EXPECT_LT(took.count(), 2.2) << c.name;
    }
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(PTSLConformanceTest, CancelEndsACallAtOnceWhateverTheServerDoes) {
    for (const char* scenario : {"raw-silent", "raw-drip"}) {
        std::string why;
        auto peer = PeerProcess::script("h2peer.py", scenario, why);
        ASSERT_NE(peer, nullptr) << why;
        PTSLWire wire({"127.0.0.1", peer->port(), 30.0});
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            wire.cancel();
        });
        const auto start = Steady::now();
        auto got = wire.call(path, requestOf(10));
        const std::chrono::duration<double> took = Steady::now() - start;
        canceller.join();
        ASSERT_FALSE(got.ok()) << scenario;
        EXPECT_EQ(got.error(), PTSLWire::cancelledError()) << scenario;
        EXPECT_LT(took.count(), 1.2) << scenario;
        // Once cancelled, always: the next call does not even connect.
        EXPECT_EQ(wire.call(path, requestOf(10)).error(), PTSLWire::cancelledError());
    }
}

// Which failures the command layer tries once more on a fresh connection.
TEST(PTSLConformanceTest, TheClientRetriesByStatus) {
    struct Case {
        const char* scenario;
        PTSLError error;
        int requests;  // what the server received
    };
    const std::vector<Case> cases = {
        // The second attempt gets the peer's echo, which is no PTSL message: reading it is what fails.
        {"h2-unavailable-once", PTSLError::malformedResponse("unknown wire type 7"), 2},
        {"h2-invalid-argument", PTSLError::grpc(3, "bad request"), 1},
        {"h2-trailers-only", PTSLError::grpc(12, "no method \"x\" \xE2\x9C\x93"), 1},
        {"h2-http-404", PTSLError::httpStatus(404), 1},
    };
    for (const Case& c : cases) {
        std::string why;
        auto peer = PeerProcess::script("h2peer.py", c.scenario, why);
        ASSERT_NE(peer, nullptr) << why;
        // The set commands need a session first; the peers answer any request alike, so the
        // registration is the call under test.
        PTSLClient client("larkspan", "Korvane", PTSLEndpoint{"127.0.0.1", peer->port(), 10.0});
        auto got = client.setMute({"A"}, true);
        ASSERT_FALSE(got.ok()) << c.scenario;
        EXPECT_EQ(got.error(), c.error) << c.scenario << ": " << got.error().description();
        const auto lines = peer->lines(200ms);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("REQUEST", 0) == 0; }),
                  c.requests)
            << c.scenario;
    }
}

// --- grpcio's server ---------------------------------------------------------------------------

TEST(PTSLConformanceTest, AgainstGrpcio) {
    const Bytes small = requestOf(100);
    runCases("grpcpeer.py", {
        {"echo", 100, 3, Expect::answer(echoOf(small)), 2.0, {}},
        {"abort", 100, 1, Expect::failure(PTSLError::grpc(3, "bad request: 100% wrong, caf\xC3\xA9")), 2.0, {}},
        // We offer no compression, so a server that prefers gzip answers plainly.
        {"gzip", 100, 2, Expect::answer(echoOf(small)), 2.0, {}},
        {"large", 100, 1, Expect::answer(nineMegabytes()), 6.0, {}},
    });
}

// --- nghttpd -------------------------------------------------------------------------------------

struct NghttpdCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t requestSize;
    int calls;
};

TEST(PTSLConformanceTest, AgainstNghttpd) {
    // nghttpd sends a file for any method; its gRPC framing and a grpc-status trailer make it an answer.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("krv-nghttpd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "ptsl.PTSL");
    const Bytes message = requestOf(5000);
    {
        std::ofstream file(root / "ptsl.PTSL" / "SendGrpcRequest.grpc", std::ios::binary);
        const char prefix[5] = {0, 0, 0, static_cast<char>(message.size() >> 8), static_cast<char>(message.size() & 0xFF)};
        file.write(prefix, sizeof prefix);
        file.write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
        std::ofstream types(root / "mime.types");
        types << "application/grpc grpc\n";
    }
    const std::vector<std::string> base = {"--mime-types-file=" + (root / "mime.types").string(), "--trailer",
                                           "grpc-status: 0"};
    const std::vector<NghttpdCase> cases = {
        {"plain", {}, 100, 3},
        {"padding up to 255 bytes", {"--padding=255"}, 100, 3},
        // The server's decoder table shrinks to 0: every later request must say so first.
        {"header table size 0", {"--header-table-size=0"}, 100, 4},
        {"header table size 100", {"--header-table-size=100"}, 100, 4},
        // A 1 KiB stream window for a 100 kB request.
        {"window bits 10", {"-w", "10"}, 100000, 2},
    };
    for (const NghttpdCase& c : cases) {
        std::vector<std::string> options = base;
        options.insert(options.end(), c.options.begin(), c.options.end());
        std::string why;
        auto peer = PeerProcess::nghttpd(root.string(), options, why);
        ASSERT_NE(peer, nullptr) << why;
        PTSLWire wire({"127.0.0.1", peer->port(), 10.0});
        const auto start = Steady::now();
        for (int i = 0; i < c.calls; ++i) {
            auto got = wire.call("/ptsl.PTSL/SendGrpcRequest.grpc", requestOf(c.requestSize));
            ASSERT_TRUE(got.ok()) << c.name << " call " << i << ": " << got.error().description();
            EXPECT_TRUE(got.value() == message) << c.name;
        }
        EXPECT_LT(std::chrono::duration<double>(Steady::now() - start).count(), 2.5) << c.name;
        EXPECT_EQ(wire.nextStreamID(), static_cast<std::uint32_t>(1 + 2 * c.calls)) << c.name << ": one connection";
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace krv
