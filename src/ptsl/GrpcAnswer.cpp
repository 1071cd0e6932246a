/*
 * Checks and assembles a gRPC answer from pieces of an HTTP/2 stream, keeping what it has learned
 * between calls. The first header block must come before any body bytes; the body is then cut into
 * a five-byte prefix and the message, wherever the pieces happen to split. A broken rule is
 * returned as an error at once, while the gRPC status is only stored, so that finish can weigh it
 * together with the state of the body. finish moves the message out, so it is meant to be called
 * once, after the stream has ended.
 */
#include "ptsl/GrpcAnswer.h"

#include <algorithm>

#include "runtime/Language.h"

namespace krv {

namespace {

// The first field of that name wins. The pointer leads into `fields` and is good only as long as
// that list is.
const std::string* findField(const HeaderList& fields, std::string_view name) {
    for (const HeaderField& field : fields) {
        if (field.name == name) return &field.value;
    }
    return nullptr;
}

// One to three digits and nothing else, so the value stays within 0 to 999 and cannot overflow; a
// sign or a space makes it unreadable.
std::optional<int> parseStatusNumber(const std::string& text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

PTSLError malformed(std::string_view ja, std::string_view en) { return PTSLError::malformedResponse(bi(ja, en)); }

}  // namespace

// "%41" gives 4 * 16 + 1 = 65, the letter A. In "100%" too little text follows the '%', so it is
// copied as it is.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Response headers (HTTP status and content type), then trailers; either may carry the gRPC status.
std::optional<PTSLError> GrpcAnswer::onHeaderBlock(const HeaderList& fields, bool endStream) {
    ++headerBlocks_;
    if (headerBlocks_ == 1) {
        const std::string* status = findField(fields, ":status");
        if (status == nullptr) return malformed(":status のない応答", "response without :status");
        const auto code = parseStatusNumber(*status);
        if (!code) return malformed("読めない :status", "unreadable :status");
        if (*code != 200) return PTSLError::httpStatus(*code);
        const std::string* type = findField(fields, "content-type");
        // A server may answer with a single block that is headers and trailers in one. It has no
        // body, so its content type is not demanded.
        const bool trailersOnly = endStream && findField(fields, "grpc-status") != nullptr;
        if (!trailersOnly && (type == nullptr || !type->starts_with("application/grpc"))) {
            return malformed("content-type が application/grpc でない", "content-type is not application/grpc");
        }
        // Only a block that ends the stream goes on to the status fields below.
        if (!endStream) return std::nullopt;
    } else if (!endStream) {
        return malformed("END_STREAM のないトレーラ", "trailers without END_STREAM");
    }
    // A missing grpc-status is no error yet; finish reports it.
    if (const std::string* grpcStatus = findField(fields, "grpc-status")) {
        const auto code = parseStatusNumber(*grpcStatus);
        if (!code) return malformed("読めない grpc-status", "unreadable grpc-status");
        grpcStatus_ = *code;
    }
    if (const std::string* message = findField(fields, "grpc-message")) grpcMessage_ = percentDecoded(*message);
    return std::nullopt;
}

std::optional<PTSLError> GrpcAnswer::onBody(ByteView content) {
    if (headerBlocks_ == 0) return malformed("応答ヘッダより前に DATA", "DATA before the response headers");
    // Counts all body bytes across calls, prefix included, and is checked before any of this piece
    // is copied.
    bodyBytes_ += content.size();
    if (bodyBytes_ > maxMessageSize + prefixSize) {
        return malformed("応答が 64 MiB を超えた", "answer larger than 64 MiB");
    }
    while (!content.empty()) {
        if (!inMessage_) {
            // Reached only with bytes left over after a whole message, so even one extra byte is
            // an error.
            if (prefixHave_ == 0 && messages_ > 0) {
                return malformed("単項呼び出しの応答に複数のメッセージ", "more than one message in a unary answer");
            }
            // The prefix may arrive split: from pieces of 3 and 10 bytes, the first gives 3, the
            // second 2, and its other 8 go to the message.
            const std::size_t take = std::min(prefixSize - prefixHave_, content.size());
            std::copy_n(content.begin(), take, prefix_.begin() + static_cast<std::ptrdiff_t>(prefixHave_));
            prefixHave_ += take;
            content = content.subspan(take);
            if (prefixHave_ < prefixSize) break;
            if (prefix_[0] != 0) return malformed("圧縮された応答は未対応", "compressed responses not supported");
            // The length is big-endian: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. It must pass the
            // limit before the reserve below, or a mere prefix could claim up to 4 GiB.
            length_ = static_cast<std::size_t>(prefix_[1]) << 24 | static_cast<std::size_t>(prefix_[2]) << 16 |
                      static_cast<std::size_t>(prefix_[3]) << 8 | prefix_[4];
            if (length_ > maxMessageSize) return malformed("応答が 64 MiB を超えた", "answer larger than 64 MiB");
            // Sized once from the prefix: the message is copied in place, never regrown.
            message_.clear();
            message_.reserve(length_);
            prefixHave_ = 0;
            // An empty message is complete with its prefix, as no later byte would come to finish
            // it.
            inMessage_ = length_ > 0;
            if (!inMessage_) ++messages_;
            continue;
        }
        const std::size_t take = std::min(length_ - message_.size(), content.size());
        message_.insert(message_.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(take));
        content = content.subspan(take);
        if (message_.size() == length_) {
            inMessage_ = false;
            ++messages_;
        }
    }
    return std::nullopt;
}

// The order matters: a server that reports a failure often sends no message, and its own error
// says more than a complaint about the missing body.
Result<Bytes, PTSLError> GrpcAnswer::finish() {
    if (grpcStatus_ && *grpcStatus_ != 0) return PTSLError::grpc(*grpcStatus_, grpcMessage_);
    if (!grpcStatus_) return malformed("grpc-status のない応答", "answer without grpc-status");
    if (prefixHave_ > 0) return malformed("gRPC 枠が短すぎる", "gRPC frame too short");
    if (inMessage_) return malformed("gRPC 本体が足りない", "gRPC body incomplete");
    if (messages_ == 0) return malformed("応答にメッセージがない", "no message in the answer");
    return std::move(message_);
}

std::optional<std::size_t> GrpcAnswer::messageBytesNeeded() const {
    // An empty message never sets inMessage_, so it reports none as well.
    if (!inMessage_) return std::nullopt;
    return length_ - message_.size();
}

}  // namespace krv
