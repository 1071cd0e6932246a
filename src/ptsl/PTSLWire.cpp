#include "ptsl/PTSLWire.h"

#include "ptsl/ProtoWriter.h"
#include "runtime/Language.h"

namespace krv {

namespace {

constexpr std::uint8_t frameData = 0;
constexpr std::uint8_t frameHeaders = 1;
constexpr std::uint8_t frameRstStream = 3;
constexpr std::uint8_t frameSettings = 4;
constexpr std::uint8_t framePing = 6;
constexpr std::uint8_t frameGoaway = 7;
constexpr std::uint8_t frameWindowUpdate = 8;

constexpr std::uint8_t flagEndStream = 0x1;
constexpr std::uint8_t flagAck = 0x1;
constexpr std::uint8_t flagEndHeaders = 0x4;

constexpr std::size_t frameHeaderSize = 9;
constexpr std::size_t receiveChunk = 16384;
constexpr std::uint32_t streamIDMask = 0x7FFFFFFF;
// Our receive window, as the initial stream window and as the connection window increment.
constexpr std::uint32_t receiveWindow = 8388608;

constexpr std::string_view connectionPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::uint32_t readBE32(ByteView bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

PTSLError errorOf(const IoResult& io, std::string_view ja, std::string_view en) {
    switch (io.status) {
    case IoStatus::wouldBlock:
        return PTSLError::timedOut();
    default:
        return PTSLError::transport(bi(ja, en) + " errno=" + std::to_string(io.errorNumber));
    }
}

std::shared_ptr<const Clock> systemClock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace

PTSLWire::PTSLWire(Endpoint endpoint, std::unique_ptr<ByteStream> stream, std::shared_ptr<const Clock> clock)
    : endpoint_(std::move(endpoint)),
      stream_(stream ? std::move(stream) : makeTCPByteStream()),
      clock_(clock ? std::move(clock) : systemClock()),
      chunk_(std::make_unique_for_overwrite<std::uint8_t[]>(receiveChunk)) {}

PTSLWire::~PTSLWire() { stream_->close(); }

void PTSLWire::reset() {
    stream_->close();
    rx_.clear();
    rxStart_ = 0;
    replies_.clear();
    nextStreamID_ = 1;
}

Result<void, PTSLError> PTSLWire::open() {
    reset();
    const IoResult connected = stream_->connect(endpoint_.host, endpoint_.port, endpoint_.timeout);
    switch (connected.status) {
    case IoStatus::done:
        break;
    case IoStatus::noSocket:
        return PTSLError::transport(bi("socket() 失敗", "socket() failed"));
    case IoStatus::refused:
    case IoStatus::unreachable:
        return PTSLError::notRunning();
    default:
        return PTSLError::transport(bi("connect() 失敗 errno=", "connect() failed errno=") +
                                    std::to_string(connected.errorNumber));
    }
    if (auto sent = sendAll(asBytes(connectionPreface)); !sent.ok()) return sent;
    // Push off; initial stream window 8 MiB, so a large track list never waits for our updates.
    const Bytes settings = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00};
    if (auto sent = writeFrame(frameSettings, 0, 0, settings); !sent.ok()) return sent;
    const auto increment = be32(receiveWindow);
    return writeFrame(frameWindowUpdate, 0, 0, increment);
}

Result<void, PTSLError> PTSLWire::sendAll(ByteView bytes) {
    while (!bytes.empty()) {
        const IoResult sent = stream_->send(bytes);
        if (sent.status == IoStatus::interrupted) continue;
        if (sent.status != IoStatus::done || sent.count < 1) return errorOf(sent, "send 失敗", "send failed");
        bytes = bytes.subspan(std::min(sent.count, bytes.size()));
    }
    return {};
}

// The 9-byte header (24-bit length, type, flags, stream identifier with the reserved bit clear)
// and the payload, added to what is about to be sent.
void PTSLWire::appendFrame(Bytes& to, std::uint8_t type, std::uint8_t flags, std::uint32_t streamID,
                           ByteView payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    to.insert(to.end(), {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length), type, flags});
    append(to, be32(streamID & streamIDMask));
    append(to, payload);
}

Result<void, PTSLError> PTSLWire::writeFrame(std::uint8_t type, std::uint8_t flags, std::uint32_t streamID,
                                             ByteView payload) {
    Bytes frame;
    frame.reserve(frameHeaderSize + payload.size());
    appendFrame(frame, type, flags, streamID, payload);
    return sendAll(frame);
}

Bytes PTSLWire::hpackString(std::string_view text) {
    Bytes out;
    if (text.size() < 127) {
        out.push_back(static_cast<std::uint8_t>(text.size()));
    } else {
        // A 7-bit prefix full of ones, then the rest of the length as a varint.
        out.push_back(0x7F);
        append(out, ProtoWriter::varint(text.size() - 127));
    }
    append(out, asBytes(text));
    return out;
}

Bytes PTSLWire::headerBlock(std::string_view path) const {
    Bytes block = {0x83, 0x86, 0x04};  // :method POST, :scheme http, :path by static name index
    append(block, hpackString(path));
    block.push_back(0x01);  // :authority by static name index
    append(block, hpackString(endpoint_.host + ":" + std::to_string(endpoint_.port)));
    block.insert(block.end(), {0x0F, 0x10});  // content-type: static index 31 with a 4-bit prefix
    append(block, hpackString("application/grpc"));
    block.push_back(0x00);  // a new name: te
    append(block, hpackString("te"));
    append(block, hpackString("trailers"));
    return block;
}

std::array<std::uint8_t, 4> PTSLWire::be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Result<Bytes, PTSLError> PTSLWire::call(std::string_view path, ByteView message) {
    if (!stream_->isOpen()) {
        if (auto opened = open(); !opened.ok()) return opened.error();
    }
    const std::uint32_t sid = nextStreamID_;
    nextStreamID_ += 2;
    // HEADERS (END_HEADERS, the stream stays open) and one DATA (END_STREAM) with the gRPC message.
    // Both go out in one send, so the server wakes once for the whole request.
    Bytes data;
    data.reserve(5 + message.size());
    data.push_back(0x00);  // not compressed
    append(data, be32(static_cast<std::uint32_t>(message.size())));
    append(data, message);
    const Bytes headers = headerBlock(path);
    Bytes request;
    request.reserve(2 * frameHeaderSize + headers.size() + data.size());
    appendFrame(request, frameHeaders, flagEndHeaders, sid, headers);
    appendFrame(request, frameData, flagEndStream, sid, data);
    if (auto sent = sendAll(request); !sent.ok()) return sent.error();
    return readResponse(sid);
}

Result<Bytes, PTSLError> PTSLWire::readResponse(std::uint32_t sid) {
    // The deadline is only tested between frames; a blocked read ends by the socket's own time-out.
    const double deadline = clock_->absoluteTime() + endpoint_.timeout;
    Bytes body;
    while (clock_->absoluteTime() < deadline) {
        auto header = readFrameHeader();
        if (!header.ok()) return header.error();
        auto payload = readExactly(header.value().length);
        if (!payload.ok()) return payload.error();
        if (Outcome end = handleFrame(header.value(), payload.value(), sid, body)) {
            auto flushed = flushReplies();
            if (end->ok() && !flushed.ok()) return flushed.error();
            return std::move(*end);
        }
    }
    (void)flushReplies();
    return PTSLError::timedOut();
}

// Acknowledgements and window updates wait here until the reader is about to block or the response
// ends, so the replies to one batch of frames leave in one send, in the order they were made.
void PTSLWire::queueReply(std::uint8_t type, std::uint8_t flags, ByteView payload) {
    appendFrame(replies_, type, flags, 0, payload);
}

Result<void, PTSLError> PTSLWire::flushReplies() {
    if (replies_.empty()) return {};
    auto sent = sendAll(replies_);
    replies_.clear();
    return sent;
}

Result<PTSLWire::FrameHeader, PTSLError> PTSLWire::readFrameHeader() {
    auto bytes = readExactly(frameHeaderSize);
    if (!bytes.ok()) return bytes.error();
    const ByteView b = bytes.value();
    FrameHeader header;
    header.length = static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 8 | b[2];
    header.type = b[3];
    header.flags = b[4];
    header.streamID = readBE32(b.subspan(5)) & streamIDMask;
    return header;
}

Result<ByteView, PTSLError> PTSLWire::readExactly(std::size_t count) {
    while (rx_.size() - rxStart_ < count) {
        if (auto more = receiveMore(); !more.ok()) return more.error();
    }
    const ByteView out = ByteView(rx_).subspan(rxStart_, count);
    rxStart_ += count;
    return out;
}

Result<void, PTSLError> PTSLWire::receiveMore() {
    if (auto sent = flushReplies(); !sent.ok()) return sent;
    dropConsumed();
    for (;;) {
        const IoResult got = stream_->receive(std::span(chunk_.get(), receiveChunk));
        if (got.status == IoStatus::interrupted) continue;
        if (got.status != IoStatus::done) return errorOf(got, "recv 失敗", "recv failed");
        if (got.count == 0) return PTSLError::transport(bi("接続が切れた", "connection lost"));
        rx_.insert(rx_.end(), chunk_.get(), chunk_.get() + std::min(got.count, receiveChunk));
        return {};
    }
}

// Views handed out earlier are finished with by the time more bytes are needed, so the consumed
// front of the buffer can go.
void PTSLWire::dropConsumed() {
    if (rxStart_ == 0) return;
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rxStart_));
    rxStart_ = 0;
}

PTSLWire::Outcome PTSLWire::handleFrame(const FrameHeader& frame, ByteView payload, std::uint32_t sid,
                                        Bytes& body) {
    switch (frame.type) {
    case frameData:
        return onData(frame, payload, sid, body);
    case frameHeaders:
        return onHeaders(frame, sid, body);
    case frameRstStream:
        return onRstStream(frame, sid);
    case frameSettings:
        onSettings(frame);
        return std::nullopt;
    case framePing:
        onPing(frame, payload);
        return std::nullopt;
    case frameGoaway:
        return onGoaway();
    default:
        return std::nullopt;  // PRIORITY, PUSH_PROMISE, WINDOW_UPDATE, CONTINUATION, unknown types
    }
}

PTSLWire::Outcome PTSLWire::onData(const FrameHeader& frame, ByteView payload, std::uint32_t sid, Bytes& body) {
    const bool ours = frame.streamID == sid;
    if (ours) append(body, payload);
    // Only the connection window is replenished: streams end long before their own 8 MiB window.
    if (!payload.empty()) {
        const auto increment = be32(static_cast<std::uint32_t>(payload.size()));
        queueReply(frameWindowUpdate, 0, increment);
    }
    if (ours && (frame.flags & flagEndStream) != 0) return unframe(body);
    return std::nullopt;
}

PTSLWire::Outcome PTSLWire::onHeaders(const FrameHeader& frame, std::uint32_t sid, const Bytes& body) {
    if (frame.streamID != sid || (frame.flags & flagEndStream) == 0) return std::nullopt;
    if (body.empty()) {
        return PTSLError::transport(bi("応答本体なしでストリームが閉じた (gRPC エラー)",
                                       "stream closed without a response body (gRPC error)"));
    }
    return unframe(body);
}

PTSLWire::Outcome PTSLWire::onRstStream(const FrameHeader& frame, std::uint32_t sid) {
    if (frame.streamID != sid) return std::nullopt;
    return PTSLError::transport(bi("ストリームがリセットされた", "stream was reset"));
}

// The server's settings are acknowledged but not applied: one small request at a time never
// comes near any limit it could set.
void PTSLWire::onSettings(const FrameHeader& frame) {
    if ((frame.flags & flagAck) == 0) queueReply(frameSettings, flagAck, {});
}

void PTSLWire::onPing(const FrameHeader& frame, ByteView payload) {
    if ((frame.flags & flagAck) == 0) queueReply(framePing, flagAck, payload);
}

PTSLWire::Outcome PTSLWire::onGoaway() {
    return PTSLError::transport(bi("サーバが GOAWAY を送った", "server sent GOAWAY"));
}

Result<Bytes, PTSLError> PTSLWire::unframe(ByteView body) {
    if (body.size() < 5) return PTSLError::malformedResponse(bi("gRPC 枠が短すぎる", "gRPC frame too short"));
    if (body[0] != 0) {
        return PTSLError::malformedResponse(bi("圧縮された応答は未対応", "compressed responses not supported"));
    }
    const std::uint64_t length = readBE32(body.subspan(1));
    if (body.size() - 5 < length) return PTSLError::malformedResponse(bi("gRPC 本体が足りない", "gRPC body incomplete"));
    const ByteView message = body.subspan(5, static_cast<std::size_t>(length));
    return Bytes(message.begin(), message.end());
}

}  // namespace krv
