// One gRPC unary answer as the HTTP/2 stream delivers it: the response headers, the body with its
// one length-prefixed message, the trailers. Header fields and body bytes in, the message or the
// error out; no I/O, so every rule can be tried on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ptsl/Bytes.h"
#include "ptsl/Hpack.h"
#include "ptsl/PTSLError.h"
#include "runtime/Result.h"

namespace krv {

class GrpcAnswer {
public:
    // The largest message accepted: a larger one is an error, so a server cannot make us hold more.
    static constexpr std::size_t maxMessageSize = 64U << 20;

    // One decoded header block: the response headers first, then the trailers. An error ends the answer.
    std::optional<PTSLError> onHeaderBlock(const HeaderList& fields, bool endStream);
    // DATA content of the stream (padding already stripped).
    std::optional<PTSLError> onBody(ByteView content);
    // The outcome once the stream has ended: the message, or what the server said went wrong.
    Result<Bytes, PTSLError> finish();

    // Bytes of the message still to come once its length is known; none before its prefix is
    // whole and after the message is.
    std::optional<std::size_t> messageBytesNeeded() const;

private:
    static constexpr std::size_t prefixSize = 5;

    int headerBlocks_ = 0;
    std::optional<int> grpcStatus_;
    std::string grpcMessage_;
    std::array<std::uint8_t, prefixSize> prefix_{};
    std::size_t prefixHave_ = 0;
    bool inMessage_ = false;
    std::size_t length_ = 0;
    Bytes message_;
    int messages_ = 0;
    std::size_t bodyBytes_ = 0;
};

// grpc-message is percent-encoded UTF-8; a '%' not followed by two hex digits stands for itself.
std::string percentDecoded(std::string_view text);

}  // namespace krv
