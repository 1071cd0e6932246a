#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Http2Frames.h"
#include "ScriptedByteStream.h"
#include "ScriptedFrameServer.h"
#include "ptsl/PTSLWire.h"

namespace krv {
namespace {

using test::Frame;
using test::concat;
using test::frameBytes;
using test::grpcMessage;

constexpr std::string_view path = "/ptsl.PTSL/SendGrpcRequest";

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// --- encoders -------------------------------------------------------------------------------

TEST(PTSLWireEncodingTest, HpackStringLengthPrefixes) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    const std::vector<Case> cases = {
        {0, {0x00}},   {1, {0x01}},         {126, {0x7E}},       {127, {0x7F, 0x00}},
        {128, {0x7F, 0x01}}, {254, {0x7F, 0x7F}}, {255, {0x7F, 0x80, 0x01}}, {300, {0x7F, 0xAD, 0x01}},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        Bytes expected = c.prefix;
        append(expected, asBytes(text));
        EXPECT_EQ(PTSLWire::hpackString(text), expected) << c.length;
    }
}

TEST(PTSLWireEncodingTest, HeaderBlockGoldenBytes) {
    const Bytes expected = concat({
        {0x83, 0x86, 0x04, 26}, textBytes(path),
        {0x01, 15}, textBytes("127.0.0.1:31416"),
        {0x0F, 0x10, 16}, textBytes("application/grpc"),
        {0x00, 2}, textBytes("te"), {8}, textBytes("trailers"),
    });
    EXPECT_EQ(PTSLWire().headerBlock(path), expected);

    // The authority follows the endpoint.
    const Bytes other = PTSLWire({"10.1.2.3", 8080, 3.0}).headerBlock("/x");
    const Bytes authority = concat({{0x01, 13}, textBytes("10.1.2.3:8080")});
    EXPECT_NE(std::search(other.begin(), other.end(), authority.begin(), authority.end()), other.end());
}

TEST(PTSLWireEncodingTest, UnframeTakesTheFirstMessage) {
    struct Case {
        const char* name;
        Bytes body;
        std::optional<Bytes> message;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty message", {0, 0, 0, 0, 0}, Bytes{}, ""},
        {"exact", {0, 0, 0, 0, 2, 'h', 'i'}, Bytes{'h', 'i'}, ""},
        {"trailing bytes ignored", {0, 0, 0, 0, 1, 'h', 0, 0, 0, 0, 1, 'i'}, Bytes{'h'}, ""},
        {"empty body", {}, std::nullopt, "gRPC frame too short"},
        {"four bytes", {0, 0, 0, 0}, std::nullopt, "gRPC frame too short"},
        {"compressed", {1, 0, 0, 0, 1, 'h'}, std::nullopt, "compressed responses not supported"},
        {"short", {0, 0, 0, 0, 3, 'h', 'i'}, std::nullopt, "gRPC body incomplete"},
        {"huge length", {0, 0xFF, 0xFF, 0xFF, 0xFF, 'h'}, std::nullopt, "gRPC body incomplete"},
    };
    for (const auto& c : cases) {
        auto got = PTSLWire::unframe(c.body);
        if (c.message) {
            ASSERT_TRUE(got.ok()) << c.name;
            EXPECT_EQ(got.value(), *c.message) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), PTSLError::malformedResponse(c.error)) << c.name;
        }
    }
}

// --- over a scripted stream ------------------------------------------------------------------

struct ScriptedWire {
    std::shared_ptr<test::ScriptedStreamState> state = std::make_shared<test::ScriptedStreamState>();
    std::unique_ptr<PTSLWire> wire;

    explicit ScriptedWire(std::shared_ptr<const Clock> clock = nullptr)
        : wire(std::make_unique<PTSLWire>(PTSLWire::Endpoint{}, std::make_unique<test::ScriptedByteStream>(state),
                                          std::move(clock))) {}
};

Frame windowUpdate(std::uint32_t increment) {
    return {8, 0, 0, {static_cast<std::uint8_t>(increment >> 24), static_cast<std::uint8_t>(increment >> 16),
                      static_cast<std::uint8_t>(increment >> 8), static_cast<std::uint8_t>(increment)}};
}

// What open must put on the wire before any request.
Bytes connectionStart() {
    return concat({textBytes(test::clientPreface),
                   {0x00, 0x00, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x04, 0x00, 0x80, 0x00, 0x00},
                   {0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}});
}

Bytes okResponse(std::uint32_t sid, ByteView message) {
    return concat({frameBytes(1, 0x4, sid, Bytes{0x88}), frameBytes(0, 0, sid, grpcMessage(message)),
                   frameBytes(1, 0x5, sid, Bytes{0x40})});
}

TEST(PTSLWireStreamTest, OpenSendsPrefaceSettingsAndWindowUpdate) {
    ScriptedWire s;
    ASSERT_TRUE(s.wire->open().ok());
    EXPECT_EQ(s.state->sent, connectionStart());
    EXPECT_TRUE(s.wire->isOpen());
}

TEST(PTSLWireStreamTest, ConnectFailuresAreSorted) {
    struct Case {
        IoResult connect;
        PTSLError error;
    };
    const std::vector<Case> cases = {
        {{IoStatus::refused, 0, ECONNREFUSED}, PTSLError::notRunning()},
        {{IoStatus::unreachable, 0, EHOSTUNREACH}, PTSLError::notRunning()},
        {{IoStatus::noSocket, 0, EMFILE}, PTSLError::transport("socket() failed")},
        {{IoStatus::failed, 0, ETIMEDOUT}, PTSLError::transport("connect() failed errno=" + std::to_string(ETIMEDOUT))},
    };
    for (const auto& c : cases) {
        ScriptedWire s;
        s.state->connectResult = c.connect;
        auto got = s.wire->call(path, Bytes{1});
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.error);
        EXPECT_FALSE(s.wire->isOpen());
        EXPECT_TRUE(s.state->sent.empty());
    }
}

TEST(PTSLWireStreamTest, SendLoopContinuesPartialWritesAndSortsFailures) {
    struct Case {
        const char* name;
        std::deque<IoResult> sends;
        std::optional<PTSLError> error;
    };
    const std::vector<Case> cases = {
        {"partial writes", {{IoStatus::done, 5, 0}, {IoStatus::done, 1, 0}, {IoStatus::done, 7, 0}}, std::nullopt},
        {"interrupted", {{IoStatus::interrupted, 0, EINTR}, {IoStatus::interrupted, 0, EINTR}}, std::nullopt},
        {"time-out", {{IoStatus::done, 3, 0}, {IoStatus::wouldBlock, 0, EAGAIN}}, PTSLError::timedOut()},
        {"broken pipe", {{IoStatus::failed, 0, EPIPE}},
         PTSLError::transport("send failed errno=" + std::to_string(EPIPE))},
    };
    for (const auto& c : cases) {
        ScriptedWire s;
        s.state->sendResults = c.sends;
        auto got = s.wire->open();
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name;
            EXPECT_EQ(s.state->sent, connectionStart()) << c.name;
        }
    }
}

TEST(PTSLWireStreamTest, ReceiveFailuresAreSorted) {
    struct Case {
        const char* name;
        std::deque<IoResult> receives;
        IoStatus atEnd;
        std::optional<PTSLError> error;
    };
    const std::vector<Case> cases = {
        {"interrupted then data", {{IoStatus::interrupted, 0, EINTR}}, IoStatus::done, std::nullopt},
        {"time-out", {{IoStatus::wouldBlock, 0, EAGAIN}}, IoStatus::done, PTSLError::timedOut()},
        {"reset", {{IoStatus::failed, 0, ECONNRESET}}, IoStatus::done,
         PTSLError::transport("recv failed errno=" + std::to_string(ECONNRESET))},
        {"closed", {{IoStatus::done, 0, 0}}, IoStatus::done, PTSLError::transport("connection lost")},
    };
    for (const auto& c : cases) {
        ScriptedWire s;
        s.state->receiveResults = c.receives;
        s.state->atEnd = c.atEnd;
        s.state->input = okResponse(1, textBytes("answer"));
        auto got = s.wire->call(path, Bytes{1});
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text;
            EXPECT_EQ(got.value(), textBytes("answer")) << c.name;
        }
    }
}

TEST(PTSLWireStreamTest, ByteAtATimeInputAndLeftoverBytesCarryOver) {
    ScriptedWire s;
    s.state->chunk = 1;
    // Both answers arrive together: the second stays buffered for the next call.
    s.state->input = concat({okResponse(1, textBytes("first")), okResponse(3, textBytes("second"))});
    auto first = s.wire->call(path, Bytes{1});
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(first.value(), textBytes("first"));
    s.state->chunk = 16384;
    auto second = s.wire->call(path, Bytes{2});
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(second.value(), textBytes("second"));
}

TEST(PTSLWireStreamTest, RequestFramesOnStreamsOneAndThreeAndOpenStartsAgainAtOne) {
    ScriptedWire s;
    s.state->input = concat({okResponse(1, Bytes{}), okResponse(3, Bytes{})});
    const Bytes message = {0xAA, 0xBB};
    ASSERT_TRUE(s.wire->call(path, message).ok());
    ASSERT_TRUE(s.wire->call(path, message).ok());
    EXPECT_EQ(s.wire->nextStreamID(), 5u);

    const Bytes requests(s.state->sent.begin() + static_cast<std::ptrdiff_t>(connectionStart().size()),
                         s.state->sent.end());
    const Bytes data = {0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    const std::vector<Frame> expected = {
        {1, 0x4, 1, s.wire->headerBlock(path)}, {0, 0x1, 1, data},
        {1, 0x4, 3, s.wire->headerBlock(path)}, {0, 0x1, 3, data},
    };
    std::vector<Frame> requestFrames;
    for (const Frame& f : test::splitFrames(requests)) {
        if (f.type == 0 || f.type == 1) requestFrames.push_back(f);  // leave out the window updates
    }
    EXPECT_EQ(requestFrames, expected);

    ASSERT_TRUE(s.wire->open().ok());
    EXPECT_EQ(s.wire->nextStreamID(), 1u);
    EXPECT_EQ(s.state->connects, 2);
}

// A server may hold back the rest of an answer until it sees our acknowledgement (or, for flow
// control, our window update): replies must be on the wire before the reader waits for more.
TEST(PTSLWireStreamTest, RepliesLeaveBeforeTheReaderWaits) {
    ScriptedWire s;
    const Bytes ping = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes first = grpcMessage(textBytes("hi"));
    s.state->input = concat({frameBytes(6, 0, 0, ping), frameBytes(0, 0, 1, Bytes(first.begin(), first.begin() + 3)),
                             frameBytes(0, 0x1, 1, Bytes(first.begin() + 3, first.end()))});
    s.state->chunk = 17;  // one PING, then one 12-byte DATA frame per receive
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_TRUE(got.ok()) << got.error().text;

    const std::size_t requestEnd = s.state->sentAtReceive.at(0);
    auto repliesAt = [&](std::size_t receive) {
        const std::size_t end = s.state->sentAtReceive.at(receive);
        return test::splitFrames(ByteView(s.state->sent).subspan(requestEnd, end - requestEnd));
    };
    EXPECT_EQ(repliesAt(1), (std::vector<Frame>{{6, 0x1, 0, ping}}));
    EXPECT_EQ(repliesAt(2), (std::vector<Frame>{{6, 0x1, 0, ping}, windowUpdate(3)}));
    // The last update goes out before the call returns.
    EXPECT_EQ(test::splitFrames(ByteView(s.state->sent).subspan(requestEnd)),
              (std::vector<Frame>{{6, 0x1, 0, ping}, windowUpdate(3), windowUpdate(4)}));
}

// Each reading of the time moves it on by a second, so a stream of frames that never ends the
// response runs into the deadline after a few frames.
class SteppingClock final : public Clock {
public:
    TimeStamp now() const override { return absoluteTime(); }
    double absoluteTime() const override { return t_ += 1.0; }

private:
    mutable double t_ = 0;
};

TEST(PTSLWireStreamTest, DeadlineEndsAResponseThatNeverCompletes) {
    ScriptedWire s(std::make_shared<SteppingClock>());
    s.state->chunk = 17;  // one PING per receive, so inputAt counts the frames read
    for (int i = 0; i < 20; ++i) append(s.state->input, frameBytes(6, 0x1, 0, Bytes(8, 0)));
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::timedOut());
    EXPECT_LT(s.state->inputAt, s.state->input.size());  // it stopped before the frames ran out
}

// --- against a scripted server on loopback ------------------------------------------------------

PTSLWire::Endpoint loopback(std::uint16_t port) { return {"127.0.0.1", port, 3.0}; }

struct FrameCase {
    const char* name;
    Bytes response;                  // what the server sends after the request
    std::optional<Bytes> message;    // the expected result, or
    std::optional<PTSLError> error;  // the expected failure
    std::vector<Frame> replies;      // what the client sends after its request, in order
};

Bytes message38() {
    Bytes m(38);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
}

std::vector<FrameCase> frameCases() {
    const Bytes hi = textBytes("hi");
    const Bytes framed = grpcMessage(message38());  // 43 bytes
    const Bytes ping = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes headers = frameBytes(1, 0x4, 1, Bytes{0x88});
    const Bytes trailers = frameBytes(1, 0x5, 1, Bytes{0x40});
    return {
        {"settings, ping mid-response, headers, data, trailers",
         concat({frameBytes(4, 0, 0, Bytes{0, 3, 0, 0, 0, 100}), headers, frameBytes(6, 0, 0, ping),
                 frameBytes(0, 0, 1, grpcMessage(hi)), trailers}),
         hi, std::nullopt, {{4, 0x1, 0, {}}, {6, 0x1, 0, ping}, windowUpdate(7)}},
        {"data split 3 + 40",
         concat({headers, frameBytes(0, 0, 1, Bytes(framed.begin(), framed.begin() + 3)),
                 frameBytes(0, 0, 1, Bytes(framed.begin() + 3, framed.end())), trailers}),
         message38(), std::nullopt, {windowUpdate(3), windowUpdate(40)}},
        {"data with END_STREAM ends it without trailers", frameBytes(0, 0x1, 1, grpcMessage(hi)), hi, std::nullopt,
         {windowUpdate(7)}},
        {"trailers-only", concat({frameBytes(1, 0x5, 1, Bytes{0x88})}), std::nullopt,
         PTSLError::transport("stream closed without a response body (gRPC error)"), {}},
        {"compressed flag", concat({headers, frameBytes(0, 0, 1, grpcMessage(hi, 1)), trailers}), std::nullopt,
         PTSLError::malformedResponse("compressed responses not supported"), {windowUpdate(7)}},
        {"incomplete gRPC body", concat({headers, frameBytes(0, 0, 1, Bytes{0, 0, 0, 0, 9, 'x'}), trailers}),
         std::nullopt, PTSLError::malformedResponse("gRPC body incomplete"), {windowUpdate(6)}},
        {"rst_stream on our stream", frameBytes(3, 0, 1, Bytes{0, 0, 0, 2}), std::nullopt,
         PTSLError::transport("stream was reset"), {}},
        {"rst_stream on another stream is ignored",
         concat({frameBytes(3, 0, 5, Bytes{0, 0, 0, 2}), frameBytes(0, 0x1, 1, grpcMessage(hi))}), hi, std::nullopt,
         {windowUpdate(7)}},
        {"goaway", frameBytes(7, 0, 0, Bytes{0, 0, 0, 1, 0, 0, 0, 0}), std::nullopt,
         PTSLError::transport("server sent GOAWAY"), {}},
        {"data of another stream still moves the connection window",
         concat({frameBytes(0, 0x1, 3, Bytes{9, 9}), frameBytes(0, 0x1, 1, grpcMessage(hi))}), hi, std::nullopt,
         {windowUpdate(2), windowUpdate(7)}},
        {"empty data sends no window update",
         concat({frameBytes(0, 0, 1, Bytes{}), frameBytes(0, 0x1, 1, grpcMessage(hi))}), hi, std::nullopt,
         {windowUpdate(7)}},
        {"acks, priority, window_update, continuation and unknown types are ignored",
         concat({frameBytes(4, 0x1, 0), frameBytes(6, 0x1, 0, ping), frameBytes(2, 0, 1, Bytes{0, 0, 0, 0, 16}),
                 frameBytes(8, 0, 0, Bytes{0, 0, 1, 0}), frameBytes(9, 0x4, 1, Bytes{0x40}),
                 frameBytes(0xEE, 0xFF, 1, Bytes{1, 2, 3}), frameBytes(0, 0x1, 1, grpcMessage(hi))}),
         hi, std::nullopt, {windowUpdate(7)}},
        {"reserved bit of the stream identifier is masked off", frameBytes(0, 0x1, 0x80000001u, grpcMessage(hi)),
         hi, std::nullopt, {windowUpdate(7)}},
    };
}

TEST(PTSLWireServerTest, FrameRules) {
    for (const FrameCase& c : frameCases()) {
        test::ScriptedFrameServer server({c.response});
        PTSLWire wire(loopback(server.port()));
        auto got = wire.call(path, textBytes("request"));
        if (c.message) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text;
            EXPECT_EQ(got.value(), *c.message) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        }
        wire.reset();
        const std::vector<Frame> sent = server.finish();
        EXPECT_TRUE(server.prefaceSeen()) << c.name;
        // SETTINGS, WINDOW_UPDATE, HEADERS, DATA, then the replies.
        ASSERT_GE(sent.size(), 4u) << c.name;
        EXPECT_EQ(std::vector<Frame>(sent.begin() + 4, sent.end()), c.replies) << c.name;
    }
}

TEST(PTSLWireServerTest, PeerClosingMidFrameIsConnectionLost) {
    const Bytes cut = {0x00, 0x00, 0x10, 0x00, 0x00};  // a frame header that stops after five bytes
    test::ScriptedFrameServer server({cut}, test::ScriptedFrameServer::AfterLast::close);
    PTSLWire wire(loopback(server.port()));
    auto got = wire.call(path, textBytes("request"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::transport("connection lost"));
}

TEST(PTSLWireServerTest, NothingListeningIsNotRunning) {
    // A bound socket that never listens: connecting to its port is refused, and nobody else can take it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);

    PTSLWire wire(loopback(ntohs(address.sin_port)));
    auto got = wire.call(path, textBytes("request"));
    ::close(holder);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::notRunning());
    EXPECT_FALSE(wire.isOpen());
}

TEST(PTSLWireServerTest, ServerThatNeverAnswersTimesOutWithinTheLimit) {
    test::ScriptedFrameServer server({});
    PTSLWire wire(loopback(server.port()));
    const auto start = std::chrono::steady_clock::now();
    auto got = wire.call(path, textBytes("request"));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::timedOut());
    // The receive time-out of 3 s ends the wait; generous bounds, this is a behaviour, not a speed.
    EXPECT_GE(waited.count(), 2.5);
    EXPECT_LT(waited.count(), 8.0);
    wire.reset();
    server.finish();
}

}  // namespace
}  // namespace krv
