// Pro Tools' scripting interface (PTSL) command layer: one gRPC method carrying a command number,
// a session identifier and JSON bodies. Blocking; used from one serial queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ptsl/PTSLError.h"
#include "ptsl/PTSLTrack.h"
#include "ptsl/PTSLWire.h"
#include "runtime/Result.h"

namespace krv {

inline constexpr std::string_view ptslMethodPath = "/ptsl.PTSL/SendGrpcRequest";

class PTSLClient {
public:
    // The wire defaults to 127.0.0.1:31416 with a 3 s time-out; tests hand in their own.
    PTSLClient(std::string companyName, std::string applicationName, std::unique_ptr<PTSLWire> wire = nullptr);
    // The same over a TCP connection to another address, port or time-out.
    PTSLClient(std::string companyName, std::string applicationName, PTSLEndpoint endpoint);

    // The tracks in Pro Tools' order; re-registers once when Pro Tools refuses the session.
    Result<std::vector<PTSLTrack>, PTSLError> trackList();
    // The same, or nothing when Pro Tools' answer is byte for byte the one the previous call of this
    // one decoded: an unchanged session costs one round trip and no decoding. `trackList` leaves
    // that memory alone.
    Result<std::optional<std::vector<PTSLTrack>>, PTSLError> trackListIfChanged();
    // The next `trackListIfChanged` decodes whatever comes (its caller lost what it decoded).
    void forgetLastTrackList() { lastTrackListText_.clear(); }
    Result<void, PTSLError> setInputMonitor(const std::string& trackName, bool enabled);
    // An empty name list does nothing at all.
    Result<void, PTSLError> setMute(const std::vector<std::string>& trackNames, bool enabled);
    Result<void, PTSLError> setSolo(const std::vector<std::string>& trackNames, bool enabled);
    // Any thread: the call in progress ends at once and every later one fails at once (shutdown).
    void cancel() { wire_->cancel(); }

    const std::string& sessionID() const { return sessionID_; }
    const std::string& companyName() const { return companyName_; }
    const std::string& applicationName() const { return applicationName_; }

private:
    enum class Command : int {
        trackList = 3,
        registerConnection = 70,
        setMute = 85,
        setSolo = 86,
        setInputMonitor = 90,
    };

    Result<void, PTSLError> registerConnection();
    Result<void, PTSLError> ensureRegistered();
    Result<void, PTSLError> setTracks(Command command, const std::vector<std::string>& trackNames, bool enabled);
    // One command: the request, one retry on a fresh connection, the status and the JSON object.
    Result<nlohmann::json, PTSLError> run(Command command, const nlohmann::json& body);
    // The same up to the response body's text, which is not parsed.
    Result<std::string, PTSLError> runForText(Command command, const nlohmann::json& body);
    // The track list's response text, re-registering once when Pro Tools refuses the session.
    Result<std::string, PTSLError> trackListText();
    Result<Bytes, PTSLError> callWithRetry(ByteView request);
    // Starts one operation: its calls, registration and retry included, share one deadline.
    void beginOperation() { deadline_ = wire_->deadlineFromNow(); }

    std::unique_ptr<PTSLWire> wire_;
    std::string sessionID_;
    std::string companyName_;
    std::string applicationName_;
    // The last answer `trackListIfChanged` decoded; empty until one was.
    std::string lastTrackListText_;
    double deadline_ = 0;
};

// Whether a failed call is worth one more attempt on a fresh connection: not when nothing listens,
// the time is up, or the server answered with a gRPC status other than UNAVAILABLE.
bool isRetryable(const PTSLError& error);

}  // namespace krv
