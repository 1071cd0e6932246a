/*
 * Turns track queries and switches into PTSL commands and their answers into tracks, plain success
 * or a PTSLError. An operation first fixes its deadline, then makes sure a session is registered,
 * then encodes, sends and checks the command. The session identifier is kept between operations
 * and goes into each request while it is set. The deadline is shared state too, so beginOperation
 * has to come before the first call of an operation. The text of the last decoded track list is
 * kept as well, to recognise an unchanged answer.
 */
#include "ptsl/PTSLClient.h"

#include "ptsl/PTSLMessages.h"
#include "runtime/Language.h"

namespace krv {

namespace {

using nlohmann::json;

// Built on first use and shared by both attempts in trackListText. It asks for a single page from
// offset 0 with the "All" filter not inverted.
const json& trackListBody() {
    static const json body = {
        {"page_limit", 1000},
        {"track_filter_list", json::array({{{"filter", "All"}, {"is_inverted", false}}})},
        {"is_filter_list_additive", false},
        {"pagination_request", {{"limit", 1000}, {"offset", 0}}},
    };
    return body;
}

// Accepts both the snake_case and the camelCase key, since protobuf's JSON form allows either. A
// missing or non-string value gives an empty string, which registerConnection reports as a
// malformed response.
std::string sessionIDOf(const json& answer) {
    auto it = answer.find("session_id");
    if (it == answer.end()) it = answer.find("sessionId");
    if (it == answer.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

PTSLClient::PTSLClient(std::string companyName, std::string applicationName, std::unique_ptr<PTSLWire> wire)
    : wire_(wire ? std::move(wire) : std::make_unique<PTSLWire>()),
      companyName_(std::move(companyName)),
      applicationName_(std::move(applicationName)) {}

PTSLClient::PTSLClient(std::string companyName, std::string applicationName, PTSLEndpoint endpoint)
    : PTSLClient(std::move(companyName), std::move(applicationName), std::make_unique<PTSLWire>(std::move(endpoint))) {}

// A failure without a gRPC status, such as a broken connection, is worth a retry, and so is status
// 14. HTTP 503 is mapped to 14 and is retried as well, while status 16 means the server gave a
// definite answer and is not.
bool isRetryable(const PTSLError& error) {
    constexpr int grpcUnavailable = 14;
    switch (error.kind) {
    case PTSLError::Kind::notRunning:
    case PTSLError::Kind::timedOut:
    case PTSLError::Kind::commandFailed:
        return false;
    default:
        return error.grpcStatus == PTSLError::noGrpcStatus || error.grpcStatus == grpcUnavailable;
    }
}

Result<std::string, PTSLError> PTSLClient::trackListText() {
    beginOperation();
    if (auto registered = ensureRegistered(); !registered.ok()) return registered.error();
    auto answer = runForText(Command::trackList, trackListBody());
    // Any refused command takes this path, whatever the reason. The old identifier is cleared
    // first so that the registration request carries none, and so that a failed registration
    // leaves the next operation to register again. The second answer is returned as it is, which
    // rules out a loop.
    if (!answer.ok() && answer.error().kind == PTSLError::Kind::commandFailed) {
        // Most often an expired session: register afresh and ask once more.
        sessionID_.clear();
        if (auto registered = registerConnection(); !registered.ok()) return registered.error();
        answer = runForText(Command::trackList, trackListBody());
    }
    return answer;
}

Result<std::vector<PTSLTrack>, PTSLError> PTSLClient::trackList() {
    auto text = trackListText();
    if (!text.ok()) return text.error();
    auto parsed = parseResponseBody(text.value());
    if (!parsed.ok()) return parsed.error();
    return decodeTrackList(parsed.value());
}

// The outer result tells failure from success; the inner optional tells a new list from an
// unchanged one.
Result<std::optional<std::vector<PTSLTrack>>, PTSLError> PTSLClient::trackListIfChanged() {
    auto text = trackListText();
    if (!text.ok()) return text.error();
    if (!lastTrackListText_.empty() && text.value() == lastTrackListText_) return std::optional<std::vector<PTSLTrack>>();
    auto parsed = parseResponseBody(text.value());
    if (!parsed.ok()) return parsed.error();
    // Remembered only after the text parsed, so an unreadable answer is never taken for
    // "unchanged" next time. Parsing comes before the move because it reads this same text.
    lastTrackListText_ = std::move(text.value());
    return std::optional<std::vector<PTSLTrack>>(decodeTrackList(parsed.value()));
}

Result<void, PTSLError> PTSLClient::setInputMonitor(const std::string& trackName, bool enabled) {
    beginOperation();
    return setTracks(Command::setInputMonitor, {trackName}, enabled);
}

Result<void, PTSLError> PTSLClient::setMute(const std::vector<std::string>& trackNames, bool enabled) {
    // Returning before beginOperation means no registration and no traffic for an empty list.
    if (trackNames.empty()) return {};
    beginOperation();
    return setTracks(Command::setMute, trackNames, enabled);
}

Result<void, PTSLError> PTSLClient::setSolo(const std::vector<std::string>& trackNames, bool enabled) {
    if (trackNames.empty()) return {};
    beginOperation();
    return setTracks(Command::setSolo, trackNames, enabled);
}

// Expects the caller to have called beginOperation. The answer's content is not used, but its body
// must still parse as a JSON object or be empty for the call to succeed. A refusal is returned
// directly, without the new registration trackListText does.
Result<void, PTSLError> PTSLClient::setTracks(Command command, const std::vector<std::string>& trackNames,
                                              bool enabled) {
    if (auto registered = ensureRegistered(); !registered.ok()) return registered;
    auto answer = run(command, json{{"track_names", trackNames}, {"enabled", enabled}});
    if (!answer.ok()) return answer.error();
    return {};
}

// A non-empty identifier is the only sign of being registered. Whether Pro Tools still accepts it
// shows only when a command is answered.
Result<void, PTSLError> PTSLClient::ensureRegistered() {
    if (!sessionID_.empty()) return {};
    return registerConnection();
}

// Both callers get here with sessionID_ empty, so the request goes out without a session. The
// field is set only once a usable identifier arrived.
Result<void, PTSLError> PTSLClient::registerConnection() {
    auto answer = run(Command::registerConnection,
                      json{{"company_name", companyName_}, {"application_name", applicationName_}});
    if (!answer.ok()) return answer.error();
    std::string session = sessionIDOf(answer.value());
    if (session.empty()) {
        return PTSLError::malformedResponse(bi("session_id が返らなかった", "no session_id returned"));
    }
    sessionID_ = std::move(session);
    return {};
}

Result<nlohmann::json, PTSLError> PTSLClient::run(Command command, const json& body) {
    auto text = runForText(command, body);
    if (!text.ok()) return text.error();
    return parseResponseBody(text.value());
}

Result<std::string, PTSLError> PTSLClient::runForText(Command command, const json& body) {
    // Encoded once with the current identifier; the retry inside callWithRetry sends the same
    // bytes again.
    const Bytes request = encodeRequest(static_cast<int>(command), sessionID_, requestJSON(body));
    auto answer = callWithRetry(request);
    if (!answer.ok()) return answer.error();
    auto response = decodeResponse(answer.value());
    if (!response.ok()) return response.error();
    // Only this status counts as failure; any other passes the body on. An empty error text is
    // replaced so that the log still gives a reason.
    if (response.value().status == ptslStatusFailed) {
        const std::string& why = response.value().error;
        return PTSLError::commandFailed(why.empty() ? bi("理由不明", "unknown reason") : why);
    }
    return std::move(response.value().body);
}

// Pro Tools may have dropped an idle connection: one more attempt on a fresh one, within the time
// the operation has left. A second failure is left as it is; the next command reconnects if it must.
Result<Bytes, PTSLError> PTSLClient::callWithRetry(ByteView request) {
    auto answer = wire_->call(ptslMethodPath, request, deadline_);
    if (answer.ok()) return answer;
    // The connection is dropped even when no retry follows, so the next command does not reuse it.
    // Cancellation and the clock are checked after the failed call, since either may have changed
    // while it blocked.
    wire_->reset();
    if (!isRetryable(answer.error()) || wire_->cancelled() || wire_->now() >= deadline_) return answer.error();
    return wire_->call(ptslMethodPath, request, deadline_);
}

}  // namespace krv
