/*
 * Checks the HTTP/2 and gRPC client wire, from its encoders up to whole calls. Stream tests put
 * the server's bytes and scripted results into a shared state, run the wire, and then read back
 * what it sent; the loopback tests do the same over a real socket, which adds timing and the
 * kernel's own errors. A call connects by itself when needed, and the streams of a connection are
 * numbered 1, 3, 5, so a script for successful calls holds the server's SETTINGS and then answers
 * in that order. The HPACK decoder and the percent decoding are also tested on their own.
 */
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
#include "ptsl/Hpack.h"
#include "ptsl/PTSLWire.h"

namespace krv {
namespace {

using test::Frame;
using test::concat;
using test::frameBytes;
using test::grpcMessage;

// Has 26 characters, a number the expected header block below spells out as a length byte.
constexpr std::string_view path = "/ptsl.PTSL/SendGrpcRequest";

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// --- encoders -------------------------------------------------------------------------------

TEST(PTSLWireEncodingTest, HpackStringLengthPrefixes) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    // A length below 127 fits in the seven low bits of the first byte. From 127 on, the byte is
    // 0x7F and the rest follows in groups of seven bits, low group first: 300 - 127 = 173 = 45 + 1
    // * 128, hence 0xAD 0x01. The top bit of the first byte stays clear because the text is not
    // Huffman coded.
    const std::vector<Case> cases = {
        {0, {0x00}},   {1, {0x01}},         {126, {0x7E}},       {127, {0x7F, 0x00}},
        {128, {0x7F, 0x01}}, {254, {0x7F, 0x7F}}, {255, {0x7F, 0x80, 0x01}}, {300, {0x7F, 0xAD, 0x01}},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        Bytes expected = c.prefix;
        append(expected, asBytes(text));
        Bytes encoded;
        hpack::appendString(encoded, text);
        EXPECT_EQ(encoded, expected) << c.length;
    }
}

TEST(PTSLWireEncodingTest, HeaderBlockGoldenBytes) {
    // 0x83 and 0x86 are static table entries, POST and http. 0x04 and 0x01 take only the name from
    // the table, and 0x0F 0x10 does the same for entry 15 + 16 = 31, content-type. 0x00 spells out
    // the name too. These literal forms add nothing to the dynamic table, so the block is the same
    // for each request on a connection.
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

// --- over a scripted stream ------------------------------------------------------------------

struct ScriptedWire {
    // The test and the stream inside the wire share this state, so the test can add input and read
    // what was sent after the stream has been handed over. It must stay declared before the wire,
    // whose initializer uses it.
    std::shared_ptr<test::ScriptedStreamState> state = std::make_shared<test::ScriptedStreamState>();
    std::unique_ptr<PTSLWire> wire;

    explicit ScriptedWire(std::shared_ptr<const Clock> clock = nullptr)
        : wire(std::make_unique<PTSLWire>(PTSLWire::Endpoint{}, std::make_unique<test::ScriptedByteStream>(state),
                                          std::move(clock))) {}
};

// What open must put on the wire before any request.
Bytes connectionStart() {
    // After the preface comes a SETTINGS frame of 12 bytes, two settings of six: 2 (push) is 0 and
    // 4 (initial stream window) is 0x00800000, or 8 MiB. That setting does not touch the
    // connection window, so a WINDOW_UPDATE on stream 0 raises it by another 0x00800000.
    return concat({textBytes(test::clientPreface),
                   {0x00, 0x00, 0x0C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x04, 0x00, 0x80, 0x00, 0x00},
                   {0x00, 0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}});
}

// A complete successful answer: headers, one DATA frame with the message behind its gRPC prefix,
// and trailers that end the stream with status 0. The server's SETTINGS are not part of it, since
// they come once per connection.
Bytes okResponse(std::uint32_t sid, ByteView message) {
    return concat({test::responseHeaders(sid), frameBytes(0, 0, sid, grpcMessage(message)), test::trailers(sid)});
}


// The payload is the last stream identifier, 0 because the server opened no streams, and then a
// four-byte error code of which only the lowest byte is used here.
Frame goaway(std::uint8_t code) { return {7, 0, 0, {0, 0, 0, 0, 0, 0, 0, code}}; }

const Frame settingsAck{4, 0x1, 0, {}};

// The frames the client sent after its connection start.
std::vector<Frame> sentAfterStart(const test::ScriptedStreamState& state) {
    // Cuts the connection start off by its length without comparing it, so the wire must have
    // opened completely before this is called. The bytes themselves are checked by the test of
    // open.
    return test::splitFrames(ByteView(state.sent).subspan(connectionStart().size()));
}

TEST(PTSLWireStreamTest, OpenSendsPrefaceSettingsAndWindowUpdate) {
    ScriptedWire s;
    // The script has no input, so this also shows that open returns without waiting for the
    // server's SETTINGS.
    ASSERT_TRUE(s.wire->open().ok());
    EXPECT_EQ(s.state->sent, connectionStart());
    EXPECT_TRUE(s.wire->isOpen());
}

TEST(PTSLWireStreamTest, ConnectFailuresAreSorted) {
    struct Case {
        IoResult connect;
        PTSLError error;
    };
    // Refused and unreachable both mean that no Pro Tools answers, so they share one error,
    // whereas a lack of sockets is a local trouble and stays a transport error. A connect that
    // would block has used up its time and counts as a time-out. Only the last case reports its
    // errno.
    const std::vector<Case> cases = {
        {{IoStatus::refused, 0, ECONNREFUSED}, PTSLError::notRunning()},
        {{IoStatus::unreachable, 0, EHOSTUNREACH}, PTSLError::notRunning()},
        {{IoStatus::noSocket, 0, EMFILE}, PTSLError::transport("socket() failed")},
        {{IoStatus::wouldBlock, 0, ETIMEDOUT}, PTSLError::timedOut()},
        {{IoStatus::cancelled, 0, 0}, PTSLWire::cancelledError()},
        {{IoStatus::failed, 0, ENETDOWN}, PTSLError::transport("connect() failed errno=" + std::to_string(ENETDOWN))},
    };
    for (const auto& c : cases) {
        ScriptedWire s;
        s.state->connectResult = c.connect;
        // The wire was not opened before, so call has to connect by itself and hand on the connect
        // failure. Nothing may be sent and the wire must stay closed.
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
    // Each result gives the number of bytes taken. After 5, 1 and 7 the loop must go on at offset
    // 13, and an interrupted send has to be repeated from the same offset. In the time-out case
    // three bytes are already out, which does not soften the failure.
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
            // Comparing the whole output shows that no byte was lost or sent twice where a write
            // was cut short.
            EXPECT_EQ(s.state->sent, connectionStart()) << c.name;
        }
    }
}

TEST(PTSLWireStreamTest, ReceiveFailuresAreSorted) {
    struct Case {
        const char* name;
        std::deque<IoResult> receives;
        std::optional<PTSLError> error;
    };
    // An interrupted receive is simply tried again. A receive of 0 bytes that is marked done is
    // the peer's orderly close, not an empty success, so it must end the call as a lost
    // connection.
    const std::vector<Case> cases = {
        {"interrupted then data", {{IoStatus::interrupted, 0, EINTR}}, std::nullopt},
        {"time-out", {{IoStatus::wouldBlock, 0, ETIMEDOUT}}, PTSLError::timedOut()},
        {"cancelled", {{IoStatus::cancelled, 0, 0}}, PTSLWire::cancelledError()},
        // A reset is the peer gone, as a close is: which of the two arrives is the kernel's choice.
        {"reset", {{IoStatus::failed, 0, ECONNRESET}}, PTSLError::transport("connection lost")},
        {"other failure", {{IoStatus::failed, 0, EIO}}, PTSLError::transport("recv failed errno=" + std::to_string(EIO))},
        {"closed", {{IoStatus::done, 0, 0}}, PTSLError::transport("connection lost")},
    };
    for (const auto& c : cases) {
        ScriptedWire s;
        s.state->receiveResults = c.receives;
        // A complete answer is supplied in each case, so a failure can come only from the scripted
        // receive result and not from missing input.
        s.state->input = concat({test::serverSettings(), okResponse(1, textBytes("answer"))});
        auto got = s.wire->call(path, Bytes{1});
        if (c.error) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
            EXPECT_FALSE(s.wire->isOpen()) << c.name << ": a call cut short leaves no connection behind";
        } else {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text;
            EXPECT_EQ(got.value(), textBytes("answer")) << c.name;
        }
    }
}

TEST(PTSLWireStreamTest, ByteAtATimeInputAndLeftoverBytesCarryOver) {
    ScriptedWire s;
    // With one byte per receive, frame headers, payloads and the gRPC prefix are all cut at each
    // possible place, so the reader has to collect them itself.
    s.state->chunk = 1;
    // Both answers arrive together: the second stays buffered for the next call.
    s.state->input = concat({test::serverSettings(), okResponse(1, textBytes("first")), okResponse(3, textBytes("second"))});
    auto first = s.wire->call(path, Bytes{1});
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(first.value(), textBytes("first"));
    // Only the size of the receives changes; the connection and its reading position have to carry
    // over for the answer on stream 3 to be found.
    s.state->chunk = 16384;
    auto second = s.wire->call(path, Bytes{2});
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(second.value(), textBytes("second"));
}

TEST(PTSLWireStreamTest, RequestFramesOnStreamsOneAndThreeAndOpenStartsAgainAtOne) {
    ScriptedWire s;
    s.state->input = concat({test::serverSettings(), okResponse(1, Bytes{}), okResponse(3, Bytes{})});
    const Bytes message = {0xAA, 0xBB};
    ASSERT_TRUE(s.wire->call(path, message).ok());
    ASSERT_TRUE(s.wire->call(path, message).ok());
    EXPECT_EQ(s.wire->nextStreamID(), 5u);

    // The gRPC prefix is a zero flag for an uncompressed message and the length 2 in four
    // big-endian bytes; the message follows.
    const Bytes data = {0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    // HEADERS carries END_HEADERS (0x4) and DATA carries END_STREAM (0x1). The SETTINGS ACK stands
    // after the first request because the wire sends a request without reading first, and meets
    // the server's SETTINGS only while waiting for the answer. It is sent once, so the second
    // request has none.
    const std::vector<Frame> expected = {
        {1, 0x4, 1, s.wire->headerBlock(path)}, {0, 0x1, 1, data}, settingsAck,
        {1, 0x4, 3, s.wire->headerBlock(path)}, {0, 0x1, 3, data},
    };
    EXPECT_EQ(sentAfterStart(*s.state), expected);

    // Opening a wire that is already open makes a new connection, the second connect here. Stream
    // identifiers belong to a connection, so they must restart with it.
    ASSERT_TRUE(s.wire->open().ok());
    EXPECT_EQ(s.wire->nextStreamID(), 1u);
    EXPECT_EQ(s.state->connects, 2);
}

// A server may hold back the rest of an answer until it sees our acknowledgement: replies must be
// on the wire before the reader waits for more.
TEST(PTSLWireStreamTest, RepliesLeaveBeforeTheReaderWaits) {
    ScriptedWire s;
    const Bytes ping = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes settings = test::serverSettings();
    s.state->input = concat({settings, frameBytes(6, 0, 0, ping), okResponse(1, textBytes("hi"))});
    s.state->chunk = 9;  // the SETTINGS frame, then the PING's header, then ...
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_TRUE(got.ok()) << got.error().text;

    // Receives: 0 SETTINGS, 1 PING header, 2 PING payload (8 bytes), 3 next frame header: by then the
    // SETTINGS ACK is out, and by the one after it the PING ACK.
    const std::size_t requestEnd = s.state->sentAtReceive.at(0);
    // sentAtReceive notes how many bytes had been sent when each receive began. What was out
    // before the first receive is the connection start and the request, so the slice from there to
    // a later receive holds only the replies.
    auto repliesAt = [&](std::size_t receive) {
        const std::size_t end = s.state->sentAtReceive.at(receive);
        return test::splitFrames(ByteView(s.state->sent).subspan(requestEnd, end - requestEnd));
    };
    EXPECT_EQ(repliesAt(1), (std::vector<Frame>{settingsAck}));
    // Both replies are out in the order in which their causes arrived, and the PING ACK returns
    // the same eight bytes.
    EXPECT_EQ(repliesAt(3), (std::vector<Frame>{settingsAck, {6, 0x1, 0, ping}}));
}

// Each reading of the time moves it on by a second, so a stream of frames that never ends the
// response runs into the deadline after a few frames.
class SteppingClock final : public Clock {
public:
    // Goes through absoluteTime so that either way of asking moves the same counter on.
    TimeStamp now() const override { return absoluteTime(); }
    double absoluteTime() const override { return t_ += 1.0; }

private:
    // Mutable because the clock's reading methods are const, and here a reading changes the time.
    mutable double t_ = 0;
};

TEST(PTSLWireStreamTest, DeadlineEndsAResponseThatNeverCompletes) {
    ScriptedWire s(std::make_shared<SteppingClock>());
    // A PING frame is 9 bytes of header and 8 of payload, 17 in all.
    s.state->chunk = 17;  // one PING per receive, so inputAt counts the frames read
    s.state->input = test::serverSettings();
    // The PINGs carry the ACK flag, so they need no reply, and they belong to the connection, so
    // they bring the answer on stream 1 no nearer to its end. Time spent on them must still count
    // against the call.
    for (int i = 0; i < 20; ++i) append(s.state->input, frameBytes(6, 0x1, 0, Bytes(8, 0)));
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::timedOut());
    EXPECT_LT(s.state->inputAt, s.state->input.size());  // it stopped before the frames ran out
    // Every wait was given only what was left of the one deadline, never a fresh time-out.
    for (std::size_t i = 1; i < s.state->timesLeft.size(); ++i) EXPECT_LT(s.state->timesLeft[i], 3.0) << i;
}

TEST(PTSLWireStreamTest, ALoweredHeaderTableSizeIsAnnouncedAtTheStartOfTheNextBlock) {
    struct Case {
        const char* name;
        Bytes settings;       // what the server sends first
        bool updateExpected;  // whether the second request's block starts with a size update to 0
    };
    // Setting 1 is the header table size, and 0x1000 is 4096, its default. Lowering it calls for a
    // size update in the next header block. The update goes to 0 for a limit of 100 as well: the
    // encoder stores nothing in the table, and 0 fits under any limit.
    const std::vector<Case> cases = {
        {"lowered to 0", frameBytes(4, 0, 0, Bytes{0, 1, 0, 0, 0, 0}), true},
        {"lowered to 100", frameBytes(4, 0, 0, Bytes{0, 1, 0, 0, 0, 100}), true},
        {"the default restated", frameBytes(4, 0, 0, Bytes{0, 1, 0, 0, 0x10, 0}), false},
        {"not mentioned", test::serverSettings(), false},
    };
    for (const Case& c : cases) {
        ScriptedWire s;
        s.state->input = concat({c.settings, okResponse(1, Bytes{}), okResponse(3, Bytes{}), okResponse(5, Bytes{})});
        // Three calls show the three moments: the first block leaves before the settings are read,
        // the second is the first one after them, and the third must not repeat the update.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.wire->call(path, Bytes{1}).ok()) << c.name;
        std::vector<Bytes> blocks;
        for (const Frame& f : sentAfterStart(*s.state)) {
            if (f.type == 1) blocks.push_back(f.payload);
        }
        ASSERT_EQ(blocks.size(), 3u) << c.name;
        const Bytes plain = s.wire->headerBlock(path);
        EXPECT_EQ(blocks[0], plain) << c.name << ": sent before the server's settings arrived";
        // 0x20 is the size update pattern with the value 0 in its five low bits. It has to stand
        // before the first field of the block.
        EXPECT_EQ(blocks[1], c.updateExpected ? concat({{0x20}, plain}) : plain) << c.name;
        EXPECT_EQ(blocks[2], plain) << c.name << ": said once";
    }
}

// A request larger than the server's windows goes out in frames of its size, as updates come in.
TEST(PTSLWireStreamTest, RequestDataFollowsTheServersWindowsAndFrameSize) {
    ScriptedWire s;
    // Stream window 1000 bytes; the connection window stays 65535. Then an update of 1500 on the stream.
    s.state->input = concat({frameBytes(4, 0, 0, Bytes{0, 4, 0, 0, 0x03, 0xE8}),
                             frameBytes(8, 0, 1, Bytes{0, 0, 0x05, 0xDC}), frameBytes(8, 0, 1, Bytes{0, 0, 0x10, 0}),
                             okResponse(1, textBytes("ok"))});
    s.state->chunk = 13;  // one window update per receive, so the client sends between them
    // With the five bytes of gRPC prefix this makes 5005 bytes of DATA.
    const Bytes message(5000, 0x55);
    auto got = s.wire->call(path, message);
    ASSERT_TRUE(got.ok()) << got.error().text;
    std::vector<std::size_t> dataSizes;
    for (const Frame& f : sentAfterStart(*s.state)) {
        if (f.type == 0) dataSizes.push_back(f.payload.size());
    }
    // Before the settings the default 65535 applies: the whole 5005 bytes fit in one frame.
    EXPECT_EQ(dataSizes, (std::vector<std::size_t>{5005}));

    // A second request after the settings: 1000, then 1500 after the first update, then the rest.
    ScriptedWire t;
    // The first call is there to bring in the settings, so stream 3 starts with a window of 1000
    // and not 65535. The two updates add 0x05DC = 1500 and 0x1000 = 4096.
    t.state->input = concat({frameBytes(4, 0, 0, Bytes{0, 4, 0, 0, 0x03, 0xE8}), okResponse(1, textBytes("ok")),
                             frameBytes(8, 0, 3, Bytes{0, 0, 0x05, 0xDC}), frameBytes(8, 0, 3, Bytes{0, 0, 0x10, 0}),
                             okResponse(3, textBytes("ok"))});
    ASSERT_TRUE(t.wire->call(path, Bytes{1}).ok());
    // Set only now, so that the second call meets one 13-byte WINDOW_UPDATE per receive and has to
    // send between the two. If both came in together, the last two DATA frames could merge.
    t.state->chunk = 13;
    ASSERT_TRUE(t.wire->call(path, message).ok());
    dataSizes.clear();
    for (const Frame& f : sentAfterStart(*t.state)) {
        // The small request on stream 1 sent its own DATA frame, which does not count here.
        if (f.type == 0 && f.streamID == 3) dataSizes.push_back(f.payload.size());
    }
    // 1000 uses up the initial window and 1500 the first update. 5005 - 2500 = 2505 is left, which
    // fits into the 4096 of the second update. The connection window of 65535 does not limit any
    // of this.
    EXPECT_EQ(dataSizes, (std::vector<std::size_t>{1000, 1500, 2505}));
}

TEST(PTSLWireStreamTest, LargeAnswersReplenishBothWindowsInFewUpdates) {
    ScriptedWire s;
    // Chosen above the 8 MiB window of 8388608 bytes, so a real server could not finish this
    // answer without at least one update on the stream.
    const std::size_t size = 9000000;
    Bytes body = grpcMessage(Bytes(size, 0x42));
    Bytes input = concat({test::serverSettings(), test::responseHeaders(1)});
    // The 9000005 bytes are cut into frames of the largest size the client accepts: 549 full ones
    // and a last one of 5189 bytes. An update for each frame would therefore show up as 550.
    for (std::size_t at = 0; at < body.size(); at += 16384) {
        append(input, frameBytes(0, 0, 1, ByteView(body).subspan(at, std::min<std::size_t>(16384, body.size() - at))));
    }
    append(input, test::trailers(1));
    s.state->input = std::move(input);
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got.value().size(), size);
    int connectionUpdates = 0;
    int streamUpdates = 0;
    for (const Frame& f : sentAfterStart(*s.state)) {
        // Stream 0 stands for the whole connection. Both windows shrink with each DATA frame and
        // need updates of their own.
        if (f.type == 8) ++(f.streamID == 0 ? connectionUpdates : streamUpdates);
    }
    // 9 MB against 8 MiB windows: a couple of updates each, not one per frame.
    EXPECT_GE(connectionUpdates, 1);
    EXPECT_LE(connectionUpdates, 3);
    EXPECT_GE(streamUpdates, 1);
    EXPECT_LE(streamUpdates, 3);
}

TEST(PTSLWireStreamTest, AnAnswerLargerThanTheLimitIsRefusedFromItsPrefix) {
    ScriptedWire s;
    // One byte above the limit is the smallest size to refuse. It is written big-endian behind the
    // zero flag, and none of the announced body follows, so the refusal has to come from the
    // length alone, before any of the body is waited for.
    const std::uint32_t tooLarge = PTSLWire::maxAnswerSize + 1;
    s.state->input = concat({test::serverSettings(), test::responseHeaders(1),
                             frameBytes(0, 0, 1, Bytes{0, static_cast<std::uint8_t>(tooLarge >> 24),
                                                       static_cast<std::uint8_t>(tooLarge >> 16),
                                                       static_cast<std::uint8_t>(tooLarge >> 8),
                                                       static_cast<std::uint8_t>(tooLarge)})});
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::malformedResponse("answer larger than 64 MiB"));
}

TEST(PTSLWireStreamTest, CancelBeforeACallFailsItWithoutConnecting) {
    ScriptedWire s;
    // The cancellation comes while no call is running. It has to be remembered until the next
    // call, which then fails before it tries to connect.
    s.wire->cancel();
    auto got = s.wire->call(path, Bytes{1});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLWire::cancelledError());
    EXPECT_EQ(s.state->connects, 0);
}

// --- HPACK decoding ----------------------------------------------------------------------------

Bytes fromHex(std::string_view hex) {
    // Reads two digits at a time. At a space the index steps back by one and the loop adds two, so
    // reading goes on one character later; spaces may therefore stand between pairs but not inside
    // one. A single digit at the end is dropped by the loop condition.
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// RFC 7541 C.4 and C.6: three requests, then three responses, with Huffman strings and the dynamic table.
TEST(HpackDecoderTest, DecodesTheRFCExamplesInSequence) {
    // One decoder serves the three requests, because later blocks refer to entries that earlier
    // ones put into its dynamic table.
    HpackDecoder requests;
    auto first = requests.decode(fromHex("828684418cf1e3c2e5f23a6ba0ab90f4ff"));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (HeaderList{{":method", "GET"}, {":scheme", "http"}, {":path", "/"},
                                  {":authority", "www.example.com"}}));
    // 0xBE is index 62, the newest dynamic entry just behind the 61 static ones: the :authority
    // from the first block. The cache-control field is then added in front of it.
    auto second = requests.decode(fromHex("828684be5886a8eb10649cbf"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->back(), (HeaderField{"cache-control", "no-cache"}));
    EXPECT_EQ((*second)[3], (HeaderField{":authority", "www.example.com"}));
    // The same :authority is now reached as 0xBF, index 63, since the newer entry has pushed it
    // back by one.
    auto third = requests.decode(fromHex("828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->back(), (HeaderField{"custom-key", "custom-value"}));
    // An entry counts its name, its value and 32 more. That gives 10 + 15 + 32 = 57 for
    // :authority, 13 + 8 + 32 = 53 for cache-control and 10 + 12 + 32 = 54 for custom-key,
    // together 164.
    EXPECT_EQ(requests.tableSize(), 164u);

    // Responses get a decoder of their own, as each direction of a connection has a separate
    // table.
    HpackDecoder responses;
    auto r1 = responses.decode(fromHex(
        "488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82ae43d3"));
    ASSERT_TRUE(r1);
    EXPECT_EQ(*r1, (HeaderList{{":status", "302"}, {"cache-control", "private"},
                               {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"location", "https://www.example.com"}}));
}

TEST(HpackDecoderTest, RefusesWhatNoEncoderMayProduce) {
    struct Case {
        const char* name;
        Bytes block;
    };
    // In the padding case the name byte 0x00 holds a five-bit code followed by three zero bits,
    // where only ones may pad. The EOS code is thirty ones, so four bytes of 0xFF contain it; the
    // value after it is well formed, which leaves the name as the only cause. The endless integer
    // has to be stopped by a limit on its size or by the end of the block.
    const std::vector<Case> cases = {
        {"index 0", {0x80}},
        {"index beyond both tables", {0xBF}},  // 63: the dynamic table is empty
        {"size update above our table size", {0x3F, 0xE2, 0x1F}},  // 31 + 98 + 31 * 128 = 4097
        {"size update after a field", {0x82, 0x20}},
        {"string longer than the block", {0x00, 0x05, 'a', 'b'}},
        {"integer that never ends", {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"Huffman padding that is not all ones", {0x00, 0x81, 0x00, 0x81, 0x1C}},
        {"Huffman EOS inside a string", {0x00, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'}},
    };
    for (const Case& c : cases) {
        // A fresh decoder for each block keeps the dynamic table empty, which the index 63 case
        // relies on.
        HpackDecoder decoder;
        EXPECT_FALSE(decoder.decode(c.block)) << c.name;
    }
}

TEST(GrpcAnswerTest, PercentDecodingOfTheMessage) {
    struct Case {
        std::string_view encoded;
        std::string_view decoded;
    };
    // Either case of hex digit is accepted, and the decoded bytes are UTF-8 parts, not characters.
    // A '%' without two hex digits behind it is kept, and decoding goes on with the very next
    // character: in "%%41" the first '%' stays and "%41" still becomes 'A'.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%E3%81%82", "\xE3\x81\x82"},
        {"%e3%81%82", "\xE3\x81\x82"},
        {"100%", "100%"},      // a lone '%' at the end
        {"%4", "%4"},          // one digit only
        {"%zz%41", "%zzA"},    // not hex, then hex
        {"%%41", "%A"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(percentDecoded(c.encoded), c.decoded) << c.encoded;
}

// --- against a scripted server on loopback ------------------------------------------------------

// A deadline far above the bounds the cases check, so only a case that waits for it fails by time.
PTSLWire::Endpoint loopback(std::uint16_t port) { return {"127.0.0.1", port, 10.0}; }

// Exactly one of message and error must be set: the test looks at the message first and, if there
// is none, reads the error without asking.
struct FrameCase {
    const char* name;
    Bytes response;                  // what the server sends after the request (its SETTINGS first)
    std::optional<Bytes> message;    // the expected result, or
    std::optional<PTSLError> error;  // the expected failure
    std::vector<Frame> replies;      // what the client sends after its request, in order
};

// Each byte holds its own position, so a lost, doubled or swapped piece shows up when the answer
// is put together from several frames.
Bytes message38() {
    Bytes m(38);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
}

// Builds the error for a fault that breaks the whole connection; its text names the HTTP/2 error
// code and then the detail.
PTSLError connectionFailure(const std::string& code, const std::string& detail) {
    return PTSLError::malformedResponse("HTTP/2 connection error " + code + ": " + detail);
}

std::vector<FrameCase> frameCases() {
    const Bytes hi = textBytes("hi");
    const Bytes framed = grpcMessage(message38());  // 43 bytes
    const Bytes ping = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes settings = test::serverSettings();
    const Bytes headers = test::responseHeaders(1);
    const Bytes trailers = test::trailers(1);
    const Bytes hiData = frameBytes(0, 0, 1, grpcMessage(hi));
    // Puts the given frames between the server's SETTINGS and an ordinary answer of "hi", to show
    // that the call passes over them and still succeeds.
    auto ok = [&](std::initializer_list<Bytes> before) {
        Bytes out = settings;
        for (const Bytes& b : before) append(out, b);
        return concat({out, headers, hiData, trailers});
    };
    const auto protocol = [](const char* detail) { return connectionFailure("PROTOCOL_ERROR", detail); };
    const auto frameSize = [](const char* detail) { return connectionFailure("FRAME_SIZE_ERROR", detail); };
    // Replies tell two kinds of failure apart. A fault in this one answer fails the call and
    // leaves only the SETTINGS ACK, while a broken connection rule adds a GOAWAY with code 1 for
    // protocol, 3 for flow control, 6 for frame size or 9 for header compression. Where the
    // server's very first frame is at fault there is no ACK either, since the settings were not
    // accepted. In the padded cases the first payload byte is the pad length, and the padding at
    // the end must not reach the message.
    return {
        {"settings, ping mid-response, headers, data, trailers",
         concat({frameBytes(4, 0, 0, Bytes{0, 3, 0, 0, 0, 100}), headers, frameBytes(6, 0, 0, ping), hiData, trailers}),
         hi, std::nullopt, {settingsAck, {6, 0x1, 0, ping}}},
        {"data split 3 + 40",
         concat({settings, headers, frameBytes(0, 0, 1, Bytes(framed.begin(), framed.begin() + 3)),
                 frameBytes(0, 0, 1, Bytes(framed.begin() + 3, framed.end())), trailers}),
         message38(), std::nullopt, {settingsAck}},
        {"padded data, pad length 0 and 3",
         concat({settings, headers, frameBytes(0, 0x8, 1, concat({{0}, Bytes(framed.begin(), framed.begin() + 3)})),
                 frameBytes(0, 0x8, 1, concat({{3}, Bytes(framed.begin() + 3, framed.end()), {9, 9, 9}})), trailers}),
         message38(), std::nullopt, {settingsAck}},
        {"trailers-only with a status and a percent-encoded message",
         concat({settings, frameBytes(1, 0x5, 1,
                                      concat({{0x88}, test::hpackLiteral("content-type", "application/grpc"),
                                              test::hpackLiteral("grpc-status", "5"),
                                              test::hpackLiteral("grpc-message", "no %E2%80%9Csession%E2%80%9D 50%")}))}),
         std::nullopt, PTSLError::grpc(5, "no \xE2\x80\x9Csession\xE2\x80\x9D 50%"), {settingsAck}},
        {"trailers-only without a status",
         concat({settings, frameBytes(1, 0x5, 1, concat({{0x88}, test::hpackLiteral("content-type", "application/grpc")}))}),
         std::nullopt,
         PTSLError::malformedResponse("answer without grpc-status"), {settingsAck}},
        {"data with END_STREAM and no trailers", concat({settings, headers, frameBytes(0, 0x1, 1, grpcMessage(hi))}),
         std::nullopt, PTSLError::malformedResponse("answer without grpc-status"), {settingsAck}},
        {"status 0 and no message", concat({settings, headers, trailers}), std::nullopt,
         PTSLError::malformedResponse("no message in the answer"), {settingsAck}},
        {"compressed flag", concat({settings, headers, frameBytes(0, 0, 1, grpcMessage(hi, 1)), trailers}), std::nullopt,
         PTSLError::malformedResponse("compressed responses not supported"), {settingsAck}},
        {"incomplete gRPC body", concat({settings, headers, frameBytes(0, 0, 1, Bytes{0, 0, 0, 0, 9, 'x'}), trailers}),
         std::nullopt, PTSLError::malformedResponse("gRPC body incomplete"), {settingsAck}},
        {"cut gRPC prefix", concat({settings, headers, frameBytes(0, 0, 1, Bytes{0, 0}), trailers}), std::nullopt,
         PTSLError::malformedResponse("gRPC frame too short"), {settingsAck}},
        {"data before the headers", concat({settings, hiData}), std::nullopt,
         PTSLError::malformedResponse("DATA before the response headers"), {settingsAck}},
        {"content type not gRPC",
         concat({settings, frameBytes(1, 0x4, 1, concat({{0x88}, test::hpackLiteral("content-type", "text/html")}))}),
         std::nullopt, PTSLError::malformedResponse("content-type is not application/grpc"), {settingsAck}},
        {"trailers without END_STREAM", concat({settings, headers, hiData, frameBytes(1, 0x4, 1, test::hpackLiteral("grpc-status", "0"))}),
         std::nullopt, PTSLError::malformedResponse("trailers without END_STREAM"), {settingsAck}},
        {"rst_stream on our stream", concat({settings, frameBytes(3, 0, 1, Bytes{0, 0, 0, 8})}), std::nullopt,
         PTSLError::transport("stream was reset (CANCEL)"), {settingsAck}},
        {"goaway below our stream", concat({settings, frameBytes(7, 0, 0, Bytes{0, 0, 0, 0, 0, 0, 0, 0})}), std::nullopt,
         PTSLError::transport("server sent GOAWAY"), {settingsAck}},
        {"goaway with an error", concat({settings, frameBytes(7, 0, 0, Bytes{0, 0, 0, 1, 0, 0, 0, 0xB})}), std::nullopt,
         PTSLError::transport("server sent GOAWAY (ENHANCE_YOUR_CALM)"), {settingsAck}},
        {"acks, priority, window_update and unknown types are ignored",
         ok({frameBytes(4, 0x1, 0), frameBytes(6, 0x1, 0, ping), frameBytes(2, 0, 1, Bytes{0, 0, 0, 0, 16}),
             frameBytes(8, 0, 0, Bytes{0, 0, 1, 0}), frameBytes(0xEE, 0xFF, 1, Bytes{1, 2, 3}),
             frameBytes(3, 0, 5, Bytes{0, 0, 0, 2})}),
         hi, std::nullopt, {settingsAck}},
        {"reserved bit of the stream identifier is masked off",
         concat({settings, headers, frameBytes(0, 0, 0x80000001u, grpcMessage(hi)), trailers}), hi, std::nullopt,
         {settingsAck}},
        // Connection errors: GOAWAY with the code, nothing else after it.
        {"first frame not SETTINGS", concat({headers}), std::nullopt,
         protocol("the server's first frame is not SETTINGS"), {goaway(1)}},
        {"a frame beyond 16384 bytes", concat({settings, frameBytes(0, 0, 1, Bytes(16385, 0))}), std::nullopt,
         frameSize("frame larger than 16384 bytes"), {settingsAck, goaway(6)}},
        {"data on a stream never opened", concat({settings, frameBytes(0, 0, 3, Bytes{9, 9})}), std::nullopt,
         protocol("frame on a stream that was never opened"), {settingsAck, goaway(1)}},
        {"headers on stream 0", concat({settings, frameBytes(1, 0x4, 0, Bytes{0x88})}), std::nullopt,
         protocol("DATA or HEADERS on stream 0"), {settingsAck, goaway(1)}},
        {"push promise", concat({settings, frameBytes(5, 0x4, 1, Bytes{0, 0, 0, 2, 0x82})}), std::nullopt,
         protocol("PUSH_PROMISE with push disabled"), {settingsAck, goaway(1)}},
        {"continuation without headers", concat({settings, frameBytes(9, 0x4, 1, Bytes{0x88})}), std::nullopt,
         protocol("CONTINUATION without HEADERS"), {settingsAck, goaway(1)}},
        {"data inside a header block", concat({settings, frameBytes(1, 0, 1, Bytes{0x88}), hiData}), std::nullopt,
         protocol("another frame inside a header block"), {settingsAck, goaway(1)}},
        {"padding as long as the frame", concat({settings, headers, frameBytes(0, 0x8, 1, Bytes{3, 1, 2})}),
         std::nullopt, protocol("padding as long as the frame"), {settingsAck, goaway(1)}},
        {"settings on a stream", concat({settings, frameBytes(4, 0, 1)}), std::nullopt, protocol("SETTINGS on a stream"),
         {settingsAck, goaway(1)}},
        {"settings of 5 bytes", concat({settings, frameBytes(4, 0, 0, Bytes(5, 0))}), std::nullopt,
         frameSize("SETTINGS length is not a multiple of 6"), {settingsAck, goaway(6)}},
        {"settings ack with a payload", concat({settings, frameBytes(4, 1, 0, Bytes(6, 0))}), std::nullopt,
         frameSize("SETTINGS ACK with a payload"), {settingsAck, goaway(6)}},
        {"max frame size below 16384", concat({frameBytes(4, 0, 0, Bytes{0, 5, 0, 0, 0x10, 0})}), std::nullopt,
         protocol("MAX_FRAME_SIZE out of range"), {goaway(1)}},
        {"initial window beyond 2^31-1", concat({frameBytes(4, 0, 0, Bytes{0, 4, 0x80, 0, 0, 0})}), std::nullopt,
         connectionFailure("FLOW_CONTROL_ERROR", "INITIAL_WINDOW_SIZE too large"), {goaway(3)}},
        {"enable push 2", concat({frameBytes(4, 0, 0, Bytes{0, 2, 0, 0, 0, 2})}), std::nullopt,
         protocol("ENABLE_PUSH is not 0 or 1"), {goaway(1)}},
        {"ping of 7 bytes", concat({settings, frameBytes(6, 0, 0, Bytes(7, 0))}), std::nullopt,
         frameSize("PING length is not 8"), {settingsAck, goaway(6)}},
        {"window update of 0", concat({settings, frameBytes(8, 0, 0, Bytes{0, 0, 0, 0})}), std::nullopt,
         protocol("WINDOW_UPDATE of 0"), {settingsAck, goaway(1)}},
        {"connection window overflow", concat({settings, frameBytes(8, 0, 0, Bytes{0x7F, 0xFF, 0xFF, 0xFF})}),
         std::nullopt, connectionFailure("FLOW_CONTROL_ERROR", "window beyond 2^31-1"), {settingsAck, goaway(3)}},
        {"undecodable header block", concat({settings, frameBytes(1, 0x4, 1, Bytes{0x80})}), std::nullopt,
         connectionFailure("COMPRESSION_ERROR", "header block cannot be decoded"), {settingsAck, goaway(9)}},
    };
}

TEST(PTSLWireServerTest, FrameRules) {
    for (const FrameCase& c : frameCases()) {
        // Each case has a server and a connection of its own, since many cases break the
        // connection and the scripted frames name stream 1.
        test::ScriptedFrameServer server({c.response});
        PTSLWire wire(loopback(server.port()));
        const auto start = std::chrono::steady_clock::now();
        auto got = wire.call(path, textBytes("request"));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (c.message) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text;
            EXPECT_EQ(got.value(), *c.message) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        }
        // The deadline is 10 seconds, so 1.5 leaves room for a slow machine and still catches a
        // case that was decided only by waiting.
        EXPECT_LT(took.count(), 1.5) << c.name << ": decided at once, not at the deadline";
        // The client lets go of the connection before the server is asked for its record, so no
        // frame can be added afterwards.
        wire.reset();
        const std::vector<Frame> sent = server.finish();
        EXPECT_TRUE(server.prefaceSeen()) << c.name;
        // SETTINGS, WINDOW_UPDATE, HEADERS, DATA, then the replies.
        ASSERT_GE(sent.size(), 4u) << c.name;
        // The four frames before this point are the same for each case. The size check above must
        // stay fatal, because with fewer frames the iterator would run past the end.
        EXPECT_EQ(std::vector<Frame>(sent.begin() + 4, sent.end()), c.replies) << c.name;
    }
}

TEST(PTSLWireServerTest, PeerClosingMidFrameIsConnectionLost) {
    const Bytes cut = concat({test::serverSettings(), {0x00, 0x00, 0x10, 0x00, 0x00}});  // a header cut after 5 bytes
    // A frame header has nine bytes, so after five the reader is still waiting when the server
    // closes. It must report the loss and not treat the cut header as a frame.
    test::ScriptedFrameServer server({cut}, test::ScriptedFrameServer::AfterLast::close);
    PTSLWire wire(loopback(server.port()));
    auto got = wire.call(path, textBytes("request"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::transport("connection lost"));
}

TEST(PTSLWireServerTest, NothingListeningIsNotRunning) {
    // A bound socket that never listens: connecting to its port is refused, and nobody else can take it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind picks a free one. The number is read back with
    // getsockname, since the test cannot know it beforehand.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);

    PTSLWire wire(loopback(ntohs(address.sin_port)));
    // The holder must stay open until the call is over; closing it earlier would free the port for
    // another process. It is closed before the assertions, as a failed one leaves the function at
    // once.
    auto got = wire.call(path, textBytes("request"));
    ::close(holder);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::notRunning());
    EXPECT_FALSE(wire.isOpen());
}

TEST(PTSLWireServerTest, ServerThatNeverAnswersTimesOutAtTheDeadline) {
    // An empty script: the server accepts the connection but sends nothing, not even its SETTINGS.
    test::ScriptedFrameServer server({});
    // A deadline of one second instead of the 10 used elsewhere, as this test has to sit it out.
    PTSLWire wire({"127.0.0.1", server.port(), 1.0});
    const auto start = std::chrono::steady_clock::now();
    auto got = wire.call(path, textBytes("request"));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), PTSLError::timedOut());
    // The lower bound shows that the call really waited, with a little slack for the clocks. The
    // upper one would be broken if a second wait were given the full second again instead of what
    // was left.
    EXPECT_GE(waited.count(), 0.95);
    EXPECT_LT(waited.count(), 2.0);
    wire.reset();
    server.finish();
}

}  // namespace
}  // namespace krv
