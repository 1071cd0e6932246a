// What the simulated Pro Tools answers to PTSL commands: the JSON bodies of register (70), track
// list (3), mute (85), solo (86) and input monitor (90), against the simulator's session.
// Pure: no gRPC here; the server passes the decoded request fields in and sends the reply out.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Session.h"

namespace krv::ptsim {

enum class PtslCommand : int {
    trackList = 3,
    registerConnection = 70,
    setMute = 85,
    setSolo = 86,
    setInputMonitor = 90,
};

inline constexpr int kPtslCompleted = 3;
inline constexpr int kPtslFailed = 4;

struct PtslReply {
    int status = kPtslCompleted;
    std::string body;   // JSON response body
    std::string error;  // JSON error text, for status 4
};

// Pro Tools spells its JSON keys in snake case; camel case exercises a client's fallbacks.
enum class PtslKeyStyle { snake, camel };

class PtslCommands {
public:
    explicit PtslCommands(PtslKeyStyle style = PtslKeyStyle::snake) : style_(style) {}

    // `changed` receives the session indices whose state the command changed.
    PtslReply handle(int command, const std::string& sessionId, std::string_view body, Session& session,
                     std::vector<int>& changed);

    // Forget every registered session: the next command with an old id fails as an expired one would.
    void expireSessions() { sessions_.clear(); }
    std::size_t registeredSessions() const { return sessions_.size(); }

    static PtslReply failure(std::string_view type, std::string_view message);

private:
    std::string key(std::string_view snake) const;
    PtslReply registerConnection(std::string_view body);
    PtslReply trackList(std::string_view body, const Session& session) const;
    PtslReply setFlag(int command, std::string_view body, Session& session, std::vector<int>& changed) const;

    PtslKeyStyle style_;
    std::set<std::string> sessions_;
    int nextSession_ = 1;
};

}  // namespace krv::ptsim
