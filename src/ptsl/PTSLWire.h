// A minimal HTTP/2 client for one gRPC unary request at a time over one cleartext connection
// (prior knowledge). It keeps to the peer's frame size, windows and header table size, checks what
// the server sends against the framing rules, decodes response headers and trailers for the gRPC
// status, and bounds every call by one deadline that another thread can cut short.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ptsl/ByteStream.h"
#include "ptsl/Bytes.h"
#include "ptsl/GrpcAnswer.h"
#include "ptsl/Hpack.h"
#include "ptsl/PTSLError.h"
#include "runtime/Clock.h"
#include "runtime/Result.h"

namespace krv {

// Where Pro Tools' scripting interface listens, and how long a call may take.
struct PTSLEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 31416;
    Seconds timeout = 3.0;  // the deadline of one call, from its start to its answer
};

class PTSLWire {
public:
    using Endpoint = PTSLEndpoint;

    // The largest answer accepted: a larger one is an error, so a server cannot make us hold more.
    static constexpr std::size_t maxAnswerSize = GrpcAnswer::maxMessageSize;
    // Our receive window, as the initial stream window and as the connection window.
    static constexpr std::uint32_t receiveWindow = 8U << 20;
    // The largest frame we accept (the default; we never announce another).
    static constexpr std::uint32_t maxFrameSize = 16384;

    // The stream defaults to a TCP socket and the clock to the system clock.
    explicit PTSLWire(Endpoint endpoint = {}, std::unique_ptr<ByteStream> stream = nullptr,
                      std::shared_ptr<const Clock> clock = nullptr);
    ~PTSLWire();
    PTSLWire(const PTSLWire&) = delete;
    PTSLWire& operator=(const PTSLWire&) = delete;

    // A deadline this far ahead on the wire's clock: now + the endpoint's time-out.
    double deadlineFromNow() const;
    double now() const { return clock_->absoluteTime(); }

    // Drops any previous connection, connects and sends the client's connection start.
    Result<void, PTSLError> open() { return open(deadlineFromNow()); }
    Result<void, PTSLError> open(double deadline);
    // Sends one request message on a new stream and returns the response message; the whole call,
    // connecting included, ends by the deadline.
    Result<Bytes, PTSLError> call(std::string_view path, ByteView message) {
        return call(path, message, deadlineFromNow());
    }
    Result<Bytes, PTSLError> call(std::string_view path, ByteView message, double deadline);
    // Closes the connection and forgets its state; the next call reconnects.
    void reset();
    // Any thread: the call in progress ends at once, and every later one fails without waiting.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    bool isOpen() const { return stream_->isOpen(); }
    std::uint32_t nextStreamID() const { return nextStreamID_; }
    const Endpoint& endpoint() const { return endpoint_; }

    // The HPACK block of every request for this endpoint (without a table size update).
    Bytes headerBlock(std::string_view path) const;
    static std::array<std::uint8_t, 4> be32(std::uint32_t value);

    static PTSLError cancelledError();

private:
    struct FrameHeader {
        std::uint32_t length = 0;
        std::uint8_t type = 0;
        std::uint8_t flags = 0;
        std::uint32_t streamID = 0;
    };
    struct Exchange;
    // What one received frame means for the call: nothing yet, or its end.
    using Outcome = std::optional<Result<Bytes, PTSLError>>;

    static void appendFrame(Bytes& to, std::uint8_t type, std::uint8_t flags, std::uint32_t streamID,
                            ByteView payload);
    Seconds timeLeft(double deadline) const { return deadline - clock_->absoluteTime(); }
    Result<void, PTSLError> sendAll(ByteView bytes, double deadline);
    Result<void, PTSLError> flushOutput(double deadline);
    Result<Bytes, PTSLError> exchange(Exchange& x, double deadline);
    void queueRequestData(Exchange& x);
    Result<FrameHeader, PTSLError> readFrameHeader(double deadline);
    Result<ByteView, PTSLError> readExactly(std::size_t count, double deadline);
    Result<void, PTSLError> receiveMore(double deadline);
    void dropConsumed();
    PTSLError connectionError(std::uint32_t code, std::string_view ja, std::string_view en, double deadline);
    Outcome finishCall(Exchange& x, Result<Bytes, PTSLError> result, double deadline);

    Outcome checkFrame(const FrameHeader& frame, double deadline);
    Outcome handleFrame(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline);
    Outcome onData(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline);
    Outcome onHeaders(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline);
    Outcome onContinuation(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline);
    Outcome onHeaderBlock(Exchange& x, double deadline);
    Outcome onRstStream(const FrameHeader& frame, ByteView payload, const Exchange& x);
    Outcome onSettings(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline);
    Outcome onPing(const FrameHeader& frame, ByteView payload);
    Outcome onGoaway(ByteView payload, const Exchange& x);
    Outcome onWindowUpdate(const FrameHeader& frame, ByteView payload, Exchange& x, double deadline);
    void replenish(Exchange& x);

    Endpoint endpoint_;
    std::unique_ptr<ByteStream> stream_;
    std::shared_ptr<const Clock> clock_;
    std::atomic<bool> cancelled_{false};
    std::uint32_t nextStreamID_ = 1;
    // Received bytes, read into directly: those not yet consumed are [rxStart_, rxEnd_). Never more
    // than one frame is left unconsumed when more is read, so the buffer holds that and one receive.
    std::unique_ptr<std::uint8_t[]> rx_;
    std::size_t rxStart_ = 0;
    std::size_t rxEnd_ = 0;
    Bytes out_;                              // frames not sent yet, in order

    // Connection state, from open to reset.
    bool serverPrefaceSeen_ = false;
    bool goingAway_ = false;            // the server said GOAWAY: no new stream on this connection
    bool tableSizeUpdatePending_ = false;
    std::uint32_t peerHeaderTableSize_ = 4096;
    std::uint32_t peerMaxFrameSize_ = 16384;
    std::int64_t peerInitialWindow_ = 65535;
    std::int64_t sendWindow_ = 65535;          // what the server lets us send on the connection
    std::int64_t receiveWindowLeft_ = 0;       // what we let the server send on the connection
    std::uint32_t receivedUnacknowledged_ = 0;  // DATA bytes not yet given back in a WINDOW_UPDATE
    HpackDecoder decoder_;
    // A header block in progress (HEADERS without END_HEADERS, then CONTINUATION frames).
    struct HeaderBlock {
        bool open = false;
        std::uint32_t streamID = 0;
        bool endStream = false;
        Bytes fragment;
    } block_;
};

}  // namespace krv
