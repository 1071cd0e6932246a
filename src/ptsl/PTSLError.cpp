/*
 * Builds the errors that carry a server status and words all errors for the log. Both gRPC and
 * HTTP failures become transport errors with a gRPC status attached, so the retry decision in
 * isRetryable needs to look at one number only. The detail is worded when the error is made, while
 * description adds the leading phrase when it is read.
 */
#include "ptsl/PTSLError.h"

#include <array>

#include "runtime/Language.h"

namespace krv {

namespace {

constexpr int grpcUnknown = 2;
constexpr int grpcInternal = 13;

// gRPC's mapping of HTTP statuses to its own, for servers that answer before gRPC is involved.
int grpcStatusForHTTP(int status) {
    // The choice here also decides about retries: 503 becomes 14, which isRetryable accepts, while
    // 404 becomes 12, which it refuses. Unlisted statuses such as 500 become UNKNOWN and are not
    // retried.
    switch (status) {
    case 400: return grpcInternal;
    case 401: return 16;  // UNAUTHENTICATED
    case 403: return 7;   // PERMISSION_DENIED
    case 404: return 12;  // UNIMPLEMENTED
    case 429:
    case 502:
    case 503:
    case 504: return 14;  // UNAVAILABLE
    default: return grpcUnknown;
    }
}

}  // namespace

// The position in the table is the status code, so the order must not change: index 14 is
// "UNAVAILABLE".
const char* grpcStatusName(int status) {
    static constexpr std::array<const char*, 17> names = {
        "OK", "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND", "ALREADY_EXISTS",
        "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
        "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED",
    };
    if (status < 0 || status >= static_cast<int>(names.size())) return "UNKNOWN";
    return names[static_cast<std::size_t>(status)];
}

// Status 16 with the message "no session" reads "gRPC status 16 (UNAUTHENTICATED): no session" in
// English. The message is copied into the text before it is moved into its own field, so that
// order matters.
PTSLError PTSLError::grpc(int status, std::string message) {
    const std::string code = std::to_string(status) + " (" + grpcStatusName(status) + ")";
    std::string text = bi("gRPC ステータス " + code, "gRPC status " + code);
    if (!message.empty()) text += ": " + message;
    PTSLError error = transport(std::move(text));
    error.grpcStatus = status;
    error.grpcMessage = std::move(message);
    return error;
}

// For 503 the detail reads "503 (gRPC UNAVAILABLE)". grpcMessage stays empty, as there is no gRPC
// message to keep.
PTSLError PTSLError::httpStatus(int status) {
    const int mapped = grpcStatusForHTTP(status);
    const std::string detail = std::to_string(status) + " (gRPC " + grpcStatusName(mapped) + ")";
    PTSLError error = transport(bi("HTTP ステータス " + detail, "HTTP status " + detail));
    error.grpcStatus = mapped;
    return error;
}

std::string PTSLError::description() const {
    switch (kind) {
    case Kind::transport:
        return bi("PTSL 通信エラー: ", "PTSL transport error: ") + text;
    case Kind::malformedResponse:
        return bi("PTSL 応答が壊れている: ", "PTSL malformed response: ") + text;
    case Kind::commandFailed:
        return bi("PTSL コマンド失敗: ", "PTSL command failed: ") + text;
    case Kind::notRunning:
        return bi("Pro Tools の PTSL に繋がらない (未起動か無効)",
                  "Cannot reach Pro Tools' PTSL (not running or disabled)");
    case Kind::timedOut:
        return bi("PTSL の応答待ちがタイムアウト", "PTSL response timed out");
    }
    // Reached only if kind holds a value outside the enumerators. Leaving out a default case lets
    // compilers warn when a new kind is not handled.
    return text;
}

}  // namespace krv
