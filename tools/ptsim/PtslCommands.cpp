/*
 * Turns one PTSL command number and its JSON body into a status with either a response body or an
 * error text. Control enters at handle(), which lets a registration through, checks other commands
 * against the set of registered ids, and then passes the body to the method for that command. A
 * client therefore has to register first and send the returned id with later commands. Track
 * queries read the caller's Session, while the flag commands write to it and report the touched
 * indices through `changed`. Bad input comes back as a failed reply built by failure().
 */
#include "PtslCommands.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace krv::ptsim {
namespace {

using nlohmann::json;

// An underscore is dropped and raises the next character, so "session_id" becomes "sessionId".
// Doubled underscores act as one, and a trailing one disappears.
std::string camelCase(std::string_view snake) {
    std::string out;
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    return out;
}

// Parses a request body; an empty body counts as an empty object.
bool parseBody(std::string_view body, json& out) {
    if (body.empty()) {
        out = json::object();
        return true;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    // Valid JSON that is not an object, such as an array, is refused as well.
    out = json::parse(body, nullptr, false);
    return !out.is_discarded() && out.is_object();
}

// Some track attributes travel as these words, while mute, solo and record enable are plain
// booleans in the same object.
const char* triState(bool on) { return on ? "SetExplicitly" : "None"; }

}  // namespace

// Applied to response keys only; request keys are looked up in snake case whatever the style.
std::string PtslCommands::key(std::string_view snake) const {
    return style_ == PtslKeyStyle::snake ? std::string(snake) : camelCase(snake);
}

PtslReply PtslCommands::failure(std::string_view type, std::string_view message) {
    // The error text is an array holding one object, and it travels in the reply's error field
    // while the body stays empty.
    json err = json::array({{{"command_error_type", type}, {"command_error_message", message}, {"is_warning", false}}});
    return PtslReply{kPtslFailed, "", err.dump()};
}

PtslReply PtslCommands::handle(int command, const std::string& sessionId, std::string_view body, Session& session,
                               std::vector<int>& changed) {
    // Registration comes before the session check because a new client has no id yet.
    if (command == static_cast<int>(PtslCommand::registerConnection)) return registerConnection(body);
    if (sessions_.count(sessionId) == 0) return failure("PT_InvalidSession", "unknown or expired session id");
    switch (static_cast<PtslCommand>(command)) {
        case PtslCommand::trackList: return trackList(body, session);
        case PtslCommand::setMute:
        case PtslCommand::setSolo:
        case PtslCommand::setInputMonitor: return setFlag(command, body, session, changed);
        // Handled above; the label keeps the switch complete over the enum. Unknown numbers match
        // no case and reach the failure below.
        case PtslCommand::registerConnection: break;
    }
    return failure("PT_UnsupportedCommand", "command " + std::to_string(command) + " is not simulated");
}

PtslReply PtslCommands::registerConnection(std::string_view body) {
    json request;
    if (!parseBody(body, request)) return failure("PT_InvalidParameter", "request body is not a JSON object");
    // expireSessions() does not reset the counter, so an expired id is not handed out again.
    std::string id = "ptsim-session-" + std::to_string(nextSession_++);
    sessions_.insert(id);
    return PtslReply{kPtslCompleted, json{{key("session_id"), id}}.dump(), ""};
}

PtslReply PtslCommands::trackList(std::string_view body, const Session& session) const {
    json request;
    if (!parseBody(body, request)) return failure("PT_InvalidParameter", "request body is not a JSON object");
    json list = json::array();
    const auto& tracks = session.tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks[i];
        json attributes{
            {key("is_selected"), triState(t.select)},
            {key("is_input_monitoring_on"), triState(t.inputMonitor)},
            {key("is_hidden"), triState(t.hidden)},
            {key("is_inactive"), triState(t.inactive)},
            {key("is_muted"), t.mute},
            {key("is_soloed"), t.solo},
            {key("is_record_enabled"), t.record},
        };
        json entry{
            {"name", t.name},
            {"type", "TT_Audio"},
            {"id", "track-" + std::to_string(i + 1)},
            {"index", static_cast<int>(i) + 1},
            {"color", t.color},
            {key("track_attributes"), std::move(attributes)},
        };
        list.push_back(std::move(entry));
    }
    json response{{key("track_list"), std::move(list)},
                  {key("pagination_response"), {{"total", tracks.size()}, {"limit", 1000}, {"offset", 0}}}};
    // A track name that is not valid UTF-8 would make a plain dump() throw; here the bad bytes are
    // replaced.
    return PtslReply{kPtslCompleted, response.dump(-1, ' ', false, json::error_handler_t::replace), ""};
}

PtslReply PtslCommands::setFlag(int command, std::string_view body, Session& session, std::vector<int>& changed) const {
    json request;
    if (!parseBody(body, request)) return failure("PT_InvalidParameter", "request body is not a JSON object");
    auto names = request.find("track_names");
    auto enabled = request.find("enabled");
    if (names == request.end() || !names->is_array() || names->empty()) {
        return failure("PT_InvalidParameter", "\"track_names\" must be a non-empty array");
    }
    if (enabled == request.end() || !enabled->is_boolean()) {
        return failure("PT_InvalidParameter", "\"enabled\" must be true or false");
    }
    // Names are resolved before any track is touched, so a request for one known and one unknown
    // track fails with the session unchanged. A name given twice puts its index in `changed`
    // twice.
    std::vector<int> indices;
    for (const auto& name : *names) {
        auto index = name.is_string() ? session.findByName(name.get<std::string>()) : std::nullopt;
        if (!index) return failure("PT_InvalidParameter", "no track named " + name.dump());
        indices.push_back(*index);
    }
    const bool on = enabled->get<bool>();
    for (int index : indices) {
        Track& t = session.tracks()[static_cast<std::size_t>(index)];
        switch (static_cast<PtslCommand>(command)) {
            case PtslCommand::setMute: t.mute = on; break;
            case PtslCommand::setSolo: t.solo = on; break;
            // handle() sends just three commands here, so what remains is input monitor.
            default: t.inputMonitor = on; break;
        }
        changed.push_back(index);
    }
    return PtslReply{kPtslCompleted, "{}", ""};
}

}  // namespace krv::ptsim
