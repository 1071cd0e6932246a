#include "ptsl/PTSLWire.h"

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "ptsl/GrpcAnswer.h"
#include "runtime/Language.h"

namespace krv {

namespace {

constexpr std::uint8_t frameData = 0;
constexpr std::uint8_t frameHeaders = 1;
constexpr std::uint8_t framePriority = 2;
constexpr std::uint8_t frameRstStream = 3;
constexpr std::uint8_t frameSettings = 4;
constexpr std::uint8_t framePushPromise = 5;
constexpr std::uint8_t framePing = 6;
constexpr std::uint8_t frameGoaway = 7;
constexpr std::uint8_t frameWindowUpdate = 8;
constexpr std::uint8_t frameContinuation = 9;

constexpr std::uint8_t flagEndStream = 0x1;
constexpr std::uint8_t flagAck = 0x1;
constexpr std::uint8_t flagEndHeaders = 0x4;
constexpr std::uint8_t flagPadded = 0x8;
constexpr std::uint8_t flagPriority = 0x20;

constexpr std::uint32_t errorNone = 0x0;
constexpr std::uint32_t errorProtocol = 0x1;
constexpr std::uint32_t errorFlowControl = 0x3;
constexpr std::uint32_t errorFrameSize = 0x6;
constexpr std::uint32_t errorCompression = 0x9;
constexpr std::uint32_t errorEnhanceYourCalm = 0xB;

constexpr std::uint16_t settingHeaderTableSize = 0x1;
constexpr std::uint16_t settingEnablePush = 0x2;
constexpr std::uint16_t settingInitialWindowSize = 0x4;
constexpr std::uint16_t settingMaxFrameSize = 0x5;

constexpr std::size_t frameHeaderSize = 9;
constexpr std::size_t grpcPrefixSize = 5;
// One receive takes whatever has arrived, up to four full frames.
constexpr std::size_t receiveChunk = 65536;
constexpr std::size_t receiveBufferSize = receiveChunk + frameHeaderSize + PTSLWire::maxFrameSize;
constexpr std::uint32_t streamIDMask = 0x7FFFFFFF;
constexpr std::int64_t maxWindow = 0x7FFFFFFF;
constexpr std::int64_t defaultWindow = 65535;
// A header block (HEADERS and its CONTINUATION frames) larger than this ends the connection.
constexpr std::size_t maxHeaderBlock = 65536;
// Window updates wait until this much has been taken in, so a long answer costs a few of them.
constexpr std::uint32_t replenishAt = PTSLWire::receiveWindow / 2;

constexpr std::string_view connectionPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::uint32_t readBE32(ByteView bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::string errorCodeName(std::uint32_t code) {
    static constexpr std::array<const char*, 14> names = {
        "NO_ERROR", "PROTOCOL_ERROR", "INTERNAL_ERROR", "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT",
        "STREAM_CLOSED", "FRAME_SIZE_ERROR", "REFUSED_STREAM", "CANCEL", "COMPRESSION_ERROR",
        "CONNECT_ERROR", "ENHANCE_YOUR_CALM", "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
    };
    if (code < names.size()) return names[code];
    return "error " + std::to_string(code);
}

PTSLError ioError(const IoResult& io, std::string_view ja, std::string_view en) {
    switch (io.status) {
    case IoStatus::wouldBlock:
        return PTSLError::timedOut();
    case IoStatus::cancelled:
        return PTSLWire::cancelledError();
    default:
        return PTSLError::transport(bi(ja, en) + " errno=" + std::to_string(io.errorNumber));
    }
}


}  // namespace

// One request and its answer, from the first frame sent to the stream's end.
struct PTSLWire::Exchange {
    std::uint32_t sid = 0;
    Bytes data;             // the DATA payload: gRPC prefix and message
    std::size_t sent = 0;   // of data
    bool requestEnded = false;
    bool streamEnded = false;
    std::int64_t sendWindow = defaultWindow;    // what the server lets us send on this stream
    std::int64_t receiveLeft = receiveWindow;   // what we let the server send on this stream
    std::optional<PTSLError> writeError;
    GrpcAnswer answer;
};

PTSLWire::PTSLWire(Endpoint endpoint, std::unique_ptr<ByteStream> stream, std::shared_ptr<const Clock> clock)
    : endpoint_(std::move(endpoint)),
      stream_(stream ? std::move(stream) : makeTCPByteStream()),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      rx_(std::make_unique_for_overwrite<std::uint8_t[]>(receiveBufferSize)) {}

PTSLWire::~PTSLWire() { stream_->close(); }

double PTSLWire::deadlineFromNow() const { return clock_->absoluteTime() + endpoint_.timeout; }

PTSLError PTSLWire::cancelledError() {
    return PTSLError::transport(bi("終了のため取り消した", "cancelled for shutdown"));
}

void PTSLWire::cancel() {
    cancelled_.store(true);
    stream_->cancel();
}

void PTSLWire::reset() {
    stream_->close();
    rxStart_ = 0;
    rxEnd_ = 0;
    out_.clear();
    nextStreamID_ = 1;
    serverPrefaceSeen_ = false;
    goingAway_ = false;
    tableSizeUpdatePending_ = false;
    peerHeaderTableSize_ = 4096;
    peerMaxFrameSize_ = 16384;
    peerInitialWindow_ = defaultWindow;
    sendWindow_ = defaultWindow;
    receiveWindowLeft_ = 0;
    receivedUnacknowledged_ = 0;
    decoder_ = HpackDecoder{};
    block_ = HeaderBlock{};
}

Result<void, PTSLError> PTSLWire::open(double deadline) {
    reset();
    if (cancelled()) return cancelledError();
    const Seconds left = timeLeft(deadline);
    if (left <= 0) return PTSLError::timedOut();
    const IoResult connected = stream_->connect(endpoint_.host, endpoint_.port, left);
    switch (connected.status) {
    case IoStatus::done:
        break;
    case IoStatus::noSocket:
        return PTSLError::transport(bi("socket() 失敗", "socket() failed"));
    case IoStatus::refused:
    case IoStatus::unreachable:
        return PTSLError::notRunning();
    case IoStatus::wouldBlock:
        return PTSLError::timedOut();
    case IoStatus::cancelled:
        return cancelledError();
    default:
        return PTSLError::transport(bi("connect() 失敗 errno=", "connect() failed errno=") +
                                    std::to_string(connected.errorNumber));
    }
    append(out_, asBytes(connectionPreface));
    // Push off; initial stream window 8 MiB, so a large track list never waits for our updates.
    const Bytes settings = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00};
    appendFrame(out_, frameSettings, 0, 0, settings);
    appendFrame(out_, frameWindowUpdate, 0, 0, be32(receiveWindow));
    receiveWindowLeft_ = defaultWindow + receiveWindow;
    return flushOutput(deadline);
}

Result<void, PTSLError> PTSLWire::sendAll(ByteView bytes, double deadline) {
    while (!bytes.empty()) {
        if (cancelled()) return cancelledError();
        const Seconds left = timeLeft(deadline);
        if (left <= 0) return PTSLError::timedOut();
        const IoResult sent = stream_->send(bytes, left);
        if (sent.status == IoStatus::interrupted) continue;
        if (sent.status != IoStatus::done || sent.count < 1) return ioError(sent, "send 失敗", "send failed");
        bytes = bytes.subspan(std::min(sent.count, bytes.size()));
    }
    return {};
}

Result<void, PTSLError> PTSLWire::flushOutput(double deadline) {
    if (out_.empty()) return {};
    auto sent = sendAll(out_, deadline);
    out_.clear();
    return sent;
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

Bytes PTSLWire::headerBlock(std::string_view path) const {
    Bytes block = {0x83, 0x86, 0x04};  // :method POST, :scheme http, :path by static name index
    hpack::appendString(block, path);
    block.push_back(0x01);  // :authority by static name index
    hpack::appendString(block, endpoint_.host + ":" + std::to_string(endpoint_.port));
    block.insert(block.end(), {0x0F, 0x10});  // content-type: static index 31 with a 4-bit prefix
    hpack::appendString(block, "application/grpc");
    block.push_back(0x00);  // a new name: te
    hpack::appendString(block, "te");
    hpack::appendString(block, "trailers");
    return block;
}

std::array<std::uint8_t, 4> PTSLWire::be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Result<Bytes, PTSLError> PTSLWire::call(std::string_view path, ByteView message, double deadline) {
    if (cancelled()) return cancelledError();
    // After a GOAWAY the server takes no new stream here; near the end of the identifiers, neither.
    if (goingAway_ || nextStreamID_ > streamIDMask - 2) reset();
    if (!stream_->isOpen()) {
        if (auto opened = open(deadline); !opened.ok()) return opened.error();
    }
    Exchange x;
    x.sid = nextStreamID_;
    nextStreamID_ += 2;
    x.sendWindow = peerInitialWindow_;
    x.data.reserve(grpcPrefixSize + message.size());
    x.data.push_back(0x00);  // not compressed
    append(x.data, be32(static_cast<std::uint32_t>(message.size())));
    append(x.data, message);

    // The server lowered or changed its table size: say at the start of the block that ours is 0
    // (we never index anything, so 0 is always true).
    Bytes headers;
    if (tableSizeUpdatePending_) {
        hpack::appendTableSizeUpdate(headers, 0);
        tableSizeUpdatePending_ = false;
    }
    append(headers, headerBlock(path));
    // HEADERS, CONTINUATION frames if the block exceeds the server's frame size, then as much DATA
    // as the windows allow: all in one send, so the server wakes once for a small request.
    ByteView rest(headers);
    bool first = true;
    do {
        const ByteView piece = rest.first(std::min<std::size_t>(rest.size(), peerMaxFrameSize_));
        rest = rest.subspan(piece.size());
        const std::uint8_t flags = rest.empty() ? flagEndHeaders : 0;
        appendFrame(out_, first ? frameHeaders : frameContinuation, flags, x.sid, piece);
        first = false;
    } while (!rest.empty());
    queueRequestData(x);
    return exchange(x, deadline);
}

// As much of the request's DATA as the server's frame size and both its windows allow.
void PTSLWire::queueRequestData(Exchange& x) {
    while (!x.requestEnded) {
        const std::size_t left = x.data.size() - x.sent;
        const std::int64_t allowed = std::min({sendWindow_, x.sendWindow, std::int64_t{peerMaxFrameSize_}});
        if (allowed <= 0) return;  // a WINDOW_UPDATE will let more go
        const std::size_t count = std::min(left, static_cast<std::size_t>(allowed));
        const bool last = x.sent + count == x.data.size();
        appendFrame(out_, frameData, last ? flagEndStream : 0, x.sid, ByteView(x.data).subspan(x.sent, count));
        x.sent += count;
        sendWindow_ -= static_cast<std::int64_t>(count);
        x.sendWindow -= static_cast<std::int64_t>(count);
        x.requestEnded = last;
    }
}

Result<Bytes, PTSLError> PTSLWire::exchange(Exchange& x, double deadline) {
    for (;;) {
        if (!x.writeError) {
            if (auto flushed = flushOutput(deadline); !flushed.ok()) {
                const PTSLError& e = flushed.error();
                if (e.kind == PTSLError::Kind::timedOut || cancelled()) {
                    reset();
                    return e;
                }
                // The peer may have closed its reading side after answering: read on, the answer
                // may be whole already.
                x.writeError = e;
            }
        }
        auto header = readFrameHeader(deadline);
        if (!header.ok()) {
            reset();
            return header.error();
        }
        if (Outcome bad = checkFrame(header.value(), deadline)) return std::move(*bad);
        auto payload = readExactly(header.value().length, deadline);
        if (!payload.ok()) {
            reset();
            return payload.error();
        }
        if (Outcome end = handleFrame(header.value(), payload.value(), x, deadline)) return std::move(*end);
        if (!x.writeError) queueRequestData(x);
    }
}

// The stream's end: the connection stays for the next call only when both directions ended
// cleanly. Replies still queued go out, but the answer stands whatever becomes of them.
PTSLWire::Outcome PTSLWire::finishCall(Exchange& x, Result<Bytes, PTSLError> result, double deadline) {
    if (!x.streamEnded || !x.requestEnded || x.writeError) {
        reset();
    } else if (auto flushed = flushOutput(deadline); !flushed.ok()) {
        reset();
    }
    return Outcome(std::move(result));
}

// A connection error: GOAWAY with the code, then the connection is closed.
PTSLError PTSLWire::connectionError(std::uint32_t code, std::string_view ja, std::string_view en, double deadline) {
    out_.clear();
    Bytes payload(4, 0);  // last stream: the server opens none
    append(payload, be32(code));
    appendFrame(out_, frameGoaway, 0, 0, payload);
    (void)flushOutput(deadline);
    reset();
    return PTSLError::malformedResponse(bi("HTTP/2 接続エラー ", "HTTP/2 connection error ") + errorCodeName(code) +
                                        ": " + bi(ja, en));
}

Result<PTSLWire::FrameHeader, PTSLError> PTSLWire::readFrameHeader(double deadline) {
    auto bytes = readExactly(frameHeaderSize, deadline);
    if (!bytes.ok()) return bytes.error();
    const ByteView b = bytes.value();
    FrameHeader header;
    header.length = static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 8 | b[2];
    header.type = b[3];
    header.flags = b[4];
    header.streamID = readBE32(b.subspan(5)) & streamIDMask;
    return header;
}

Result<ByteView, PTSLError> PTSLWire::readExactly(std::size_t count, double deadline) {
    // Callers ask for a frame header or a payload already checked against maxFrameSize; the buffer
    // is sized by that, so a larger request would be a fault here, never the server's.
    if (count > frameHeaderSize + maxFrameSize) {
        return PTSLError::malformedResponse(bi("受信バッファを超える読み取り", "read larger than the receive buffer"));
    }
    while (rxEnd_ - rxStart_ < count) {
        if (auto more = receiveMore(deadline); !more.ok()) return more.error();
    }
    const ByteView out(rx_.get() + rxStart_, count);
    rxStart_ += count;
    return out;
}

Result<void, PTSLError> PTSLWire::receiveMore(double deadline) {
    dropConsumed();
    for (;;) {
        if (cancelled()) return cancelledError();
        const Seconds left = timeLeft(deadline);
        if (left <= 0) return PTSLError::timedOut();
        const std::span<std::uint8_t> space(rx_.get() + rxEnd_, receiveBufferSize - rxEnd_);
        const IoResult got = stream_->receive(space, left);
        if (got.status == IoStatus::interrupted) continue;
        // A peer that closes with our bytes still unread resets instead of ending the stream: the
        // same loss, whichever of the two the kernel reports.
        const bool reset = got.status == IoStatus::failed && got.errorNumber == ECONNRESET;
        if (got.status != IoStatus::done && !reset) return ioError(got, "recv 失敗", "recv failed");
        if (reset || got.count == 0) return PTSLError::transport(bi("接続が切れた", "connection lost"));
        rxEnd_ += std::min(got.count, space.size());
        return {};
    }
}

// Views handed out earlier are finished with by the time more bytes are needed, so the consumed
// front of the buffer can go.
void PTSLWire::dropConsumed() {
    if (rxStart_ == 0) return;
    std::memmove(rx_.get(), rx_.get() + rxStart_, rxEnd_ - rxStart_);
    rxEnd_ -= rxStart_;
    rxStart_ = 0;
}

// What the frame header alone shows, before its payload is read: a server that does not speak
// HTTP/2 at all, a frame beyond our size, or a header block interrupted.
PTSLWire::Outcome PTSLWire::checkFrame(const FrameHeader& frame, double deadline) {
    if (!serverPrefaceSeen_ && (frame.type != frameSettings || (frame.flags & flagAck) != 0)) {
        return connectionError(errorProtocol, "サーバの最初のフレームが SETTINGS でない",
                               "the server's first frame is not SETTINGS", deadline);
    }
    if (frame.length > maxFrameSize) {
        return connectionError(errorFrameSize, "16384 バイトを超えるフレーム", "frame larger than 16384 bytes",
                               deadline);
    }
    if (block_.open && (frame.type != frameContinuation || frame.streamID != block_.streamID)) {
        return connectionError(errorProtocol, "ヘッダブロックの途中に別のフレーム",
                               "another frame inside a header block", deadline);
    }
    return std::nullopt;
}

PTSLWire::Outcome PTSLWire::handleFrame(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline) {
    const bool onConnection = frame.streamID == 0;
    switch (frame.type) {
    case frameData:
    case frameHeaders:
        if (onConnection) {
            return connectionError(errorProtocol, "ストリーム 0 に DATA か HEADERS", "DATA or HEADERS on stream 0",
                                   deadline);
        }
        // Streams are ours (odd) and already opened; push is off, so the server opens none.
        if (frame.streamID % 2 == 0 || frame.streamID >= nextStreamID_) {
            return connectionError(errorProtocol, "開いていないストリームのフレーム",
                                   "frame on a stream that was never opened", deadline);
        }
        return frame.type == frameData ? onData(frame, payload, x, deadline) : onHeaders(frame, payload, x, deadline);
    case framePriority:
        if (onConnection) return connectionError(errorProtocol, "ストリーム 0 に PRIORITY", "PRIORITY on stream 0", deadline);
        if (payload.size() != 5) {
            return connectionError(errorFrameSize, "PRIORITY の長さが 5 でない", "PRIORITY length is not 5", deadline);
        }
        return std::nullopt;
    case frameRstStream:
        if (onConnection) {
            return connectionError(errorProtocol, "ストリーム 0 に RST_STREAM", "RST_STREAM on stream 0", deadline);
        }
        if (payload.size() != 4) {
            return connectionError(errorFrameSize, "RST_STREAM の長さが 4 でない", "RST_STREAM length is not 4",
                                   deadline);
        }
        return onRstStream(frame, payload, x);
    case frameSettings:
        if (!onConnection) {
            return connectionError(errorProtocol, "ストリーム上の SETTINGS", "SETTINGS on a stream", deadline);
        }
        return onSettings(frame, payload, x, deadline);
    case framePushPromise:
        return connectionError(errorProtocol, "プッシュ無効なのに PUSH_PROMISE", "PUSH_PROMISE with push disabled",
                               deadline);
    case framePing:
        if (!onConnection) return connectionError(errorProtocol, "ストリーム上の PING", "PING on a stream", deadline);
        if (payload.size() != 8) {
            return connectionError(errorFrameSize, "PING の長さが 8 でない", "PING length is not 8", deadline);
        }
        return onPing(frame, payload);
    case frameGoaway:
        if (!onConnection) return connectionError(errorProtocol, "ストリーム上の GOAWAY", "GOAWAY on a stream", deadline);
        if (payload.size() < 8) {
            return connectionError(errorFrameSize, "GOAWAY が 8 バイトより短い", "GOAWAY shorter than 8 bytes",
                                   deadline);
        }
        return onGoaway(payload, x);
    case frameWindowUpdate:
        if (payload.size() != 4) {
            return connectionError(errorFrameSize, "WINDOW_UPDATE の長さが 4 でない", "WINDOW_UPDATE length is not 4",
                                   deadline);
        }
        return onWindowUpdate(frame, payload, x, deadline);
    case frameContinuation:
        return onContinuation(frame, payload, x, deadline);
    default:
        return std::nullopt;  // unknown types are ignored
    }
}

PTSLWire::Outcome PTSLWire::onData(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline) {
    // The whole payload, padding included, counts against both windows.
    if (payload.size() > static_cast<std::size_t>(std::max<std::int64_t>(receiveWindowLeft_, 0))) {
        return connectionError(errorFlowControl, "接続のウィンドウを超えた DATA", "DATA beyond the connection window",
                               deadline);
    }
    receiveWindowLeft_ -= static_cast<std::int64_t>(payload.size());
    receivedUnacknowledged_ += static_cast<std::uint32_t>(payload.size());
    const bool ours = frame.streamID == x.sid;
    if (ours) {
        if (static_cast<std::int64_t>(payload.size()) > x.receiveLeft) {
            return connectionError(errorFlowControl, "ストリームのウィンドウを超えた DATA",
                                   "DATA beyond the stream window", deadline);
        }
        x.receiveLeft -= static_cast<std::int64_t>(payload.size());
    }
    ByteView content = payload;
    if ((frame.flags & flagPadded) != 0) {
        if (content.empty() || content[0] >= content.size()) {
            return connectionError(errorProtocol, "パディングがフレームより長い", "padding as long as the frame",
                                   deadline);
        }
        content = content.subspan(1, content.size() - 1 - content[0]);
    }
    if (!ours) {
        replenish(x);
        return std::nullopt;  // what is left of an earlier, abandoned stream
    }
    if (auto failed = x.answer.onBody(content)) return finishCall(x, std::move(*failed), deadline);
    if ((frame.flags & flagEndStream) != 0) {
        x.streamEnded = true;
        return finishCall(x, x.answer.finish(), deadline);
    }
    replenish(x);
    return std::nullopt;
}

// Gives back what was taken in, in large steps. The stream's window never goes beyond what the
// announced message still needs, so a server that ignores the window is caught at the message's
// end instead of buffered. It is topped up once half of it is used, or when padding has eaten into
// it so far that the rest might not fit.
void PTSLWire::replenish(Exchange& x) {
    if (receivedUnacknowledged_ >= replenishAt) {
        appendFrame(out_, frameWindowUpdate, 0, 0, be32(receivedUnacknowledged_));
        receiveWindowLeft_ += receivedUnacknowledged_;
        receivedUnacknowledged_ = 0;
    }
    const std::optional<std::size_t> still = x.answer.messageBytesNeeded();
    if (x.streamEnded || !still) return;
    const auto needed = static_cast<std::int64_t>(*still);
    const std::int64_t target = std::min<std::int64_t>(receiveWindow, needed);
    const bool halfUsed = x.receiveLeft < target / 2;
    const bool shortOfAFrame = x.receiveLeft < needed && x.receiveLeft < std::int64_t{maxFrameSize};
    if ((!halfUsed && !shortOfAFrame) || target <= x.receiveLeft) return;
    const std::int64_t increment = target - x.receiveLeft;
    appendFrame(out_, frameWindowUpdate, 0, x.sid, be32(static_cast<std::uint32_t>(increment)));
    x.receiveLeft += increment;
}

PTSLWire::Outcome PTSLWire::onHeaders(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline) {
    ByteView content = payload;
    std::size_t padding = 0;
    if ((frame.flags & flagPadded) != 0) {
        if (content.empty()) {
            return connectionError(errorFrameSize, "パディング長のない HEADERS", "HEADERS without its pad length",
                                   deadline);
        }
        padding = content[0];
        content = content.subspan(1);
    }
    if ((frame.flags & flagPriority) != 0) {
        if (content.size() < 5) {
            return connectionError(errorFrameSize, "優先度の欠けた HEADERS", "HEADERS too short for its priority",
                                   deadline);
        }
        content = content.subspan(5);
    }
    if (padding >= payload.size() || padding > content.size()) {
        return connectionError(errorProtocol, "パディングがフレームより長い", "padding as long as the frame", deadline);
    }
    content = content.first(content.size() - padding);
    block_.open = true;
    block_.streamID = frame.streamID;
    block_.endStream = (frame.flags & flagEndStream) != 0;
    block_.fragment.assign(content.begin(), content.end());
    if ((frame.flags & flagEndHeaders) != 0) return onHeaderBlock(x, deadline);
    return std::nullopt;
}

PTSLWire::Outcome PTSLWire::onContinuation(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline) {
    if (!block_.open) {
        return connectionError(errorProtocol, "HEADERS のない CONTINUATION", "CONTINUATION without HEADERS", deadline);
    }
    if (block_.fragment.size() + payload.size() > maxHeaderBlock) {
        return connectionError(errorEnhanceYourCalm, "64 KiB を超えるヘッダブロック",
                               "header block larger than 64 KiB", deadline);
    }
    append(block_.fragment, payload);
    if ((frame.flags & flagEndHeaders) != 0) return onHeaderBlock(x, deadline);
    return std::nullopt;
}

// Every block is decoded, also those of abandoned streams, so our table stays in step with the server's.
PTSLWire::Outcome PTSLWire::onHeaderBlock(Exchange& x, double deadline) {
    auto fields = decoder_.decode(block_.fragment);
    const bool endStream = block_.endStream;
    const std::uint32_t streamID = block_.streamID;
    block_ = HeaderBlock{};
    if (!fields) {
        return connectionError(errorCompression, "ヘッダブロックを復号できない", "header block cannot be decoded",
                               deadline);
    }
    if (streamID != x.sid) return std::nullopt;
    x.streamEnded = endStream;
    if (auto failed = x.answer.onHeaderBlock(*fields, endStream)) return finishCall(x, std::move(*failed), deadline);
    if (endStream) return finishCall(x, x.answer.finish(), deadline);
    return std::nullopt;
}

PTSLWire::Outcome PTSLWire::onRstStream(const FrameHeader& frame, ByteView payload, const Exchange& x) {
    if (frame.streamID != x.sid) return std::nullopt;
    const std::uint32_t code = readBE32(payload);
    reset();  // the request may not have been sent whole; a fresh connection is simplest
    return Outcome(PTSLError::transport(bi("ストリームがリセットされた", "stream was reset") + " (" +
                                        errorCodeName(code) + ")"));
}

PTSLWire::Outcome PTSLWire::onSettings(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline) {
    if ((frame.flags & flagAck) != 0) {
        if (!payload.empty()) {
            return connectionError(errorFrameSize, "中身のある SETTINGS ACK", "SETTINGS ACK with a payload", deadline);
        }
        return std::nullopt;
    }
    if (payload.size() % 6 != 0) {
        return connectionError(errorFrameSize, "SETTINGS の長さが 6 の倍数でない",
                               "SETTINGS length is not a multiple of 6", deadline);
    }
    serverPrefaceSeen_ = true;
    for (std::size_t at = 0; at < payload.size(); at += 6) {
        const std::uint16_t id = static_cast<std::uint16_t>(payload[at] << 8 | payload[at + 1]);
        const std::uint32_t value = readBE32(payload.subspan(at + 2));
        switch (id) {
        case settingHeaderTableSize:
            if (value != peerHeaderTableSize_) tableSizeUpdatePending_ = true;
            peerHeaderTableSize_ = value;
            break;
        case settingEnablePush:
            if (value > 1) {
                return connectionError(errorProtocol, "ENABLE_PUSH が 0 でも 1 でもない", "ENABLE_PUSH is not 0 or 1",
                                       deadline);
            }
            break;
        case settingInitialWindowSize: {
            if (value > maxWindow) {
                return connectionError(errorFlowControl, "大きすぎる INITIAL_WINDOW_SIZE",
                                       "INITIAL_WINDOW_SIZE too large", deadline);
            }
            // Applies to the open stream too, by the difference (its window may go below zero).
            x.sendWindow += static_cast<std::int64_t>(value) - peerInitialWindow_;
            peerInitialWindow_ = value;
            if (x.sendWindow > maxWindow) {
                return connectionError(errorFlowControl, "ストリームのウィンドウが溢れた", "stream window overflow",
                                       deadline);
            }
            break;
        }
        case settingMaxFrameSize:
            if (value < 16384 || value > 16777215) {
                return connectionError(errorProtocol, "範囲外の MAX_FRAME_SIZE", "MAX_FRAME_SIZE out of range",
                                       deadline);
            }
            peerMaxFrameSize_ = value;
            break;
        default:
            break;  // unknown settings are ignored
        }
    }
    appendFrame(out_, frameSettings, flagAck, 0, {});
    return std::nullopt;
}

PTSLWire::Outcome PTSLWire::onPing(const FrameHeader& frame, ByteView payload) {
    if ((frame.flags & flagAck) == 0) appendFrame(out_, framePing, flagAck, 0, payload);
    return std::nullopt;
}

// A graceful GOAWAY that covers our stream lets it finish; the next call opens a new connection.
PTSLWire::Outcome PTSLWire::onGoaway(ByteView payload, const Exchange& x) {
    const std::uint32_t lastStream = readBE32(payload) & streamIDMask;
    const std::uint32_t code = readBE32(payload.subspan(4));
    goingAway_ = true;
    if (code == errorNone && lastStream >= x.sid) return std::nullopt;
    reset();
    std::string text = bi("サーバが GOAWAY を送った", "server sent GOAWAY");
    if (code != errorNone) text += " (" + errorCodeName(code) + ")";
    return Outcome(PTSLError::transport(std::move(text)));
}

PTSLWire::Outcome PTSLWire::onWindowUpdate(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline) {
    const std::uint32_t increment = readBE32(payload) & streamIDMask;
    if (increment == 0) {
        return connectionError(errorProtocol, "増分 0 の WINDOW_UPDATE", "WINDOW_UPDATE of 0", deadline);
    }
    std::int64_t* window = nullptr;
    if (frame.streamID == 0) window = &sendWindow_;
    if (frame.streamID == x.sid) window = &x.sendWindow;
    if (window == nullptr) return std::nullopt;
    *window += increment;
    if (*window > maxWindow) {
        return connectionError(errorFlowControl, "ウィンドウが 2^31-1 を超えた", "window beyond 2^31-1", deadline);
    }
    return std::nullopt;
}

}  // namespace krv
