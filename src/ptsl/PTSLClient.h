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

    std::unique_ptr<PTSLWire> wire_;
    std::string sessionID_;
    std::string companyName_;
    std::string applicationName_;
    // The last answer `trackListIfChanged` decoded; empty until one was.
    std::string lastTrackListText_;
};

}  // namespace krv
