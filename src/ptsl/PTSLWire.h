// A minimal HTTP/2 client for one gRPC unary request at a time over one cleartext connection
// (prior knowledge). Request headers use a fixed HPACK subset; response headers are never decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ptsl/ByteStream.h"
#include "ptsl/Bytes.h"
#include "ptsl/PTSLError.h"
#include "runtime/Clock.h"
#include "runtime/Result.h"

namespace krv {

// Where Pro Tools' scripting interface listens, and how long to wait for it.
struct PTSLEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 31416;
    Seconds timeout = 3.0;  // socket send and receive time-out, and the response deadline
};

class PTSLWire {
public:
    using Endpoint = PTSLEndpoint;

    // The stream defaults to a TCP socket and the clock to the system clock.
    explicit PTSLWire(Endpoint endpoint = {}, std::unique_ptr<ByteStream> stream = nullptr,
                      std::shared_ptr<const Clock> clock = nullptr);
    ~PTSLWire();
    PTSLWire(const PTSLWire&) = delete;
    PTSLWire& operator=(const PTSLWire&) = delete;

    // Drops any previous connection, connects and sends the client's connection start.
    Result<void, PTSLError> open();
    // Sends one request message on a new stream and returns the response message.
    Result<Bytes, PTSLError> call(std::string_view path, ByteView message);
    // Closes the connection and forgets its state; the next call reconnects.
    void reset();

    bool isOpen() const { return stream_->isOpen(); }
    std::uint32_t nextStreamID() const { return nextStreamID_; }
    const Endpoint& endpoint() const { return endpoint_; }

    // The HPACK block of every request for this endpoint.
    Bytes headerBlock(std::string_view path) const;
    // An HPACK string literal, never Huffman-coded.
    static Bytes hpackString(std::string_view text);
    static std::array<std::uint8_t, 4> be32(std::uint32_t value);
    // The first gRPC length-prefixed message of a response body.
    static Result<Bytes, PTSLError> unframe(ByteView body);

private:
    struct FrameHeader {
        std::uint32_t length = 0;
        std::uint8_t type = 0;
        std::uint8_t flags = 0;
        std::uint32_t streamID = 0;
    };
    // What one received frame means for the response being read: nothing yet, or its end.
    using Outcome = std::optional<Result<Bytes, PTSLError>>;

    static void appendFrame(Bytes& to, std::uint8_t type, std::uint8_t flags, std::uint32_t streamID,
                            ByteView payload);
    Result<void, PTSLError> sendAll(ByteView bytes);
    Result<void, PTSLError> writeFrame(std::uint8_t type, std::uint8_t flags, std::uint32_t streamID,
                                       ByteView payload);
    Result<Bytes, PTSLError> readResponse(std::uint32_t sid);
    void queueReply(std::uint8_t type, std::uint8_t flags, ByteView payload);
    Result<void, PTSLError> flushReplies();
    Result<FrameHeader, PTSLError> readFrameHeader();
    Result<ByteView, PTSLError> readExactly(std::size_t count);
    Result<void, PTSLError> receiveMore();
    void dropConsumed();

    Outcome handleFrame(const FrameHeader& frame, ByteView payload, std::uint32_t sid, Bytes& body);
    Outcome onData(const FrameHeader& frame, ByteView payload, std::uint32_t sid, Bytes& body);
    Outcome onHeaders(const FrameHeader& frame, std::uint32_t sid, const Bytes& body);
    Outcome onRstStream(const FrameHeader& frame, std::uint32_t sid);
    void onSettings(const FrameHeader& frame);
    void onPing(const FrameHeader& frame, ByteView payload);
    Outcome onGoaway();

    Endpoint endpoint_;
    std::unique_ptr<ByteStream> stream_;
    std::shared_ptr<const Clock> clock_;
    std::uint32_t nextStreamID_ = 1;
    Bytes rx_;                // bytes received but not yet consumed start at rxStart_
    std::size_t rxStart_ = 0;
    std::unique_ptr<std::uint8_t[]> chunk_;  // one receive call's worth, reused
    Bytes replies_;                          // connection-level replies not sent yet
};

}  // namespace krv
