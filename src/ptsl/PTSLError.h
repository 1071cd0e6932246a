// The one error type of the PTSL client: what went wrong talking to Pro Tools' scripting interface.
#pragma once

#include <string>

namespace krv {

struct PTSLError {
    enum class Kind { transport, malformedResponse, commandFailed, notRunning, timedOut };

    Kind kind = Kind::transport;
    // The detail of transport, malformedResponse and commandFailed, worded when the error was made.
    std::string text;

    static PTSLError transport(std::string text) { return {Kind::transport, std::move(text)}; }
    static PTSLError malformedResponse(std::string text) { return {Kind::malformedResponse, std::move(text)}; }
    static PTSLError commandFailed(std::string text) { return {Kind::commandFailed, std::move(text)}; }
    static PTSLError notRunning() { return {Kind::notRunning, {}}; }
    static PTSLError timedOut() { return {Kind::timedOut, {}}; }

    // The full sentence for the log; its frame follows the current language when read.
    std::string description() const;

    bool operator==(const PTSLError&) const = default;
};

}  // namespace krv
