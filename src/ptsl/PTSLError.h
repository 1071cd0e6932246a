// The one error type of the PTSL client: what went wrong talking to Pro Tools' scripting interface.
#pragma once

#include <string>

namespace krv {

struct PTSLError {
    enum class Kind { transport, malformedResponse, commandFailed, notRunning, timedOut };
    // No gRPC status came with the failure.
    static constexpr int noGrpcStatus = -1;

    Kind kind = Kind::transport;
    // The detail of transport, malformedResponse and commandFailed, worded when the error was made.
    std::string text;
    // The server's gRPC status and its message (percent-decoded) when it ended the call with one.
    int grpcStatus = noGrpcStatus;
    std::string grpcMessage;

    static PTSLError transport(std::string text) { return {Kind::transport, std::move(text), noGrpcStatus, {}}; }
    static PTSLError malformedResponse(std::string text) { return {Kind::malformedResponse, std::move(text), noGrpcStatus, {}}; }
    static PTSLError commandFailed(std::string text) { return {Kind::commandFailed, std::move(text), noGrpcStatus, {}}; }
    static PTSLError notRunning() { return {Kind::notRunning, {}, noGrpcStatus, {}}; }
    static PTSLError timedOut() { return {Kind::timedOut, {}, noGrpcStatus, {}}; }
    // The server ended the call with a non-zero gRPC status; the text names the status and says its message.
    static PTSLError grpc(int status, std::string message);
    // The server answered with an HTTP status other than 200; it stands for the gRPC status gRPC maps it to.
    static PTSLError httpStatus(int status);

    // The full sentence for the log; its frame follows the current language when read.
    std::string description() const;

    bool operator==(const PTSLError&) const = default;
};

// The name gRPC gives a status code ("UNAVAILABLE"), or "UNKNOWN" outside 0-16.
const char* grpcStatusName(int status);

}  // namespace krv
