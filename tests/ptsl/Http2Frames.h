// Building and splitting HTTP/2 frames in tests: what a server would send, and what the client sent.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "ptsl/Bytes.h"
#include "ptsl/Hpack.h"
#include "ptsl/PTSLError.h"

namespace krv::test {

struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t streamID = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

// Readable failure messages: type/flags/stream and the payload in hex.
inline void PrintTo(const Frame& frame, std::ostream* out) {
    *out << "{type " << int(frame.type) << " flags " << int(frame.flags) << " stream " << frame.streamID << " [";
    static const char* digits = "0123456789abcdef";
    for (std::uint8_t b : frame.payload) *out << digits[b >> 4] << digits[b & 15];
    *out << "]}";
}

inline Bytes frameBytes(std::uint8_t type, std::uint8_t flags, std::uint32_t streamID, ByteView payload = {}) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes out = {static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length), type, flags,
                 static_cast<std::uint8_t>(streamID >> 24), static_cast<std::uint8_t>(streamID >> 16),
                 static_cast<std::uint8_t>(streamID >> 8), static_cast<std::uint8_t>(streamID)};
    append(out, payload);
    return out;
}

inline Bytes frameBytes(const Frame& frame) {
    return frameBytes(frame.type, frame.flags, frame.streamID, frame.payload);
}

// The gRPC length prefix and the message.
inline Bytes grpcMessage(ByteView message, std::uint8_t compressed = 0) {
    const auto length = static_cast<std::uint32_t>(message.size());
    Bytes out = {compressed, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    append(out, message);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) append(out, part);
    return out;
}

// Splits bytes into whole frames; a trailing partial frame is left out.
inline std::vector<Frame> splitFrames(ByteView bytes) {
    std::vector<Frame> frames;
    while (bytes.size() >= 9) {
        const std::size_t length = static_cast<std::size_t>(bytes[0]) << 16 | static_cast<std::size_t>(bytes[1]) << 8 | bytes[2];
        if (bytes.size() < 9 + length) break;
        Frame frame;
        frame.type = bytes[3];
        frame.flags = bytes[4];
        frame.streamID = static_cast<std::uint32_t>(bytes[5]) << 24 | static_cast<std::uint32_t>(bytes[6]) << 16 |
                         static_cast<std::uint32_t>(bytes[7]) << 8 | bytes[8];
        frame.payload.assign(bytes.begin() + 9, bytes.begin() + 9 + static_cast<std::ptrdiff_t>(length));
        frames.push_back(std::move(frame));
        bytes = bytes.subspan(9 + length);
    }
    return frames;
}

inline constexpr std::string_view clientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace krv::test


namespace krv {

// Failure messages that show the error, not its bytes.
inline void PrintTo(const PTSLError& error, std::ostream* out) {
    *out << "{kind " << static_cast<int>(error.kind) << " \"" << error.text << "\" grpc " << error.grpcStatus << " \""
         << error.grpcMessage << "\"}";
}

}  // namespace krv


namespace krv::test {

// A header field as a literal without indexing, with a new name.
inline Bytes hpackLiteral(std::string_view name, std::string_view value) {
    Bytes out = {0x00};
    hpack::appendString(out, name);
    hpack::appendString(out, value);
    return out;
}

inline Bytes serverSettings() { return frameBytes(4, 0, 0); }

// HEADERS with :status 200 (static index 8) and content-type application/grpc.
inline Bytes responseHeaders(std::uint32_t sid) {
    return frameBytes(1, 0x4, sid, concat({{0x88}, hpackLiteral("content-type", "application/grpc")}));
}

// Trailers with END_STREAM and a grpc-status, and a grpc-message when given.
inline Bytes trailers(std::uint32_t sid, int status = 0, std::string_view message = {}) {
    Bytes block = hpackLiteral("grpc-status", std::to_string(status));
    if (!message.empty()) append(block, hpackLiteral("grpc-message", message));
    return frameBytes(1, 0x5, sid, block);
}

}  // namespace krv::test
