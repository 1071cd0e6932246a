/*
 * Turns JSON text into a Session, or into a Failure that says which track and key was wrong.
 * loadSessionFile() reads the bytes and passes them to parseSessionJson(), which checks the top
 * level and calls readTrack() for each array entry. readTrack() looks each key up in fieldTable(),
 * whose setters check the value's type and range before they write to the Track. The first failure
 * ends the whole load, so a caller never receives a partly filled session.
 */
#include "SessionFile.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace krv::ptsim {
namespace {

using nlohmann::json;

// Context the setters share while one entry is read. It holds references, so it must not outlive
// the entry or the session given to readTrack(); fail() puts the track's position in front of each
// message.
struct TrackReader {
    const json& entry;
    std::string where;  // "track 3" for messages
    const Session& session;

    Failure fail(const std::string& key, const std::string& what) const {
        return Failure{where + ": \"" + key + "\" " + what};
    }
};

using FieldSetter = std::function<std::optional<Failure>(const TrackReader&, const std::string&, const json&, Track&)>;

std::optional<Failure> readBool(const TrackReader& r, const std::string& key, const json& v, bool& out) {
    if (!v.is_boolean()) return r.fail(key, "must be true or false");
    out = v.get<bool>();
    return std::nullopt;
}

std::optional<Failure> readText(const TrackReader& r, const std::string& key, const json& v, std::string& out) {
    if (!v.is_string()) return r.fail(key, "must be a text");
    out = v.get<std::string>();
    return std::nullopt;
}

std::optional<Failure> readUnit(const TrackReader& r, const std::string& key, const json& v, double lo, double& out) {
    // The type test has to come first: get<double>() throws on a value that is not a number, such
    // as a text. The upper limit is fixed at 1; only the lower one varies, and its sign picks the
    // message.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < lo || v.get<double>() > 1.0) {
        return r.fail(key, lo < 0 ? "must be a number from -1 to 1" : "must be a number from 0 to 1");
    }
    out = v.get<double>();
    return std::nullopt;
}

std::optional<Failure> readPan(const TrackReader& r, const std::string& key, const json& v, int& out) {
    double pan = 0;
    if (auto f = readUnit(r, key, v, -1.0, pan)) return f;
    // lround() rounds halves away from zero, which keeps left and right symmetrical: with 9 steps
    // per ring position panSteps() is 45, so 0.5 gives 23 and -0.5 gives -23.
    out = static_cast<int>(std::lround(pan * r.session.panSteps()));
    return std::nullopt;
}

}  // namespace

bool isValidColor(const std::string& c) {
    if (c.empty()) return true;
    // Length and '#' are settled before the loop, which then needs to test only the six digits, in
    // either case. "#369" fails here.
    if (c.size() != 7 || c[0] != '#') return false;
    for (std::size_t i = 1; i < c.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return false;
    }
    return true;
}

namespace {

// Maps each accepted key to its setter. A new track field in the file needs an entry here, or
// readTrack() rejects its key as unknown. The table is built on the first call and then shared, so
// an iterator from one call can be compared with end() from another.
const std::map<std::string, FieldSetter>& fieldTable() {
    static const std::map<std::string, FieldSetter> table{
        {"name", [](const TrackReader& r, const std::string& k, const json& v, Track& t) -> std::optional<Failure> {
             if (!v.is_string() || v.get<std::string>().empty()) return r.fail(k, "must be a non-empty text");
             t.name = v.get<std::string>();
             return std::nullopt;
         }},
        {"scribble", [](const TrackReader& r, const std::string& k, const json& v, Track& t) -> std::optional<Failure> {
             std::string s;
             if (auto f = readText(r, k, v, s)) return f;
             // A scribble that is too long is an error here, although normalizeScribble() would
             // cut it; a short one is padded, so "Kik" is stored as "Kik ".
             if (s.size() > kScribbleLength) return r.fail(k, "must have at most 4 characters");
             for (unsigned char c : s) {
                 if (c < 32 || c > 126) return r.fail(k, "must be printable ASCII");
             }
             t.scribble = normalizeScribble(s);
             return std::nullopt;
         }},
        {"color", [](const TrackReader& r, const std::string& k, const json& v, Track& t) -> std::optional<Failure> {
             std::string c;
             if (auto f = readText(r, k, v, c)) return f;
             if (!isValidColor(c)) return r.fail(k, "must be \"#RRGGBB\" or empty");
             t.color = c;
             return std::nullopt;
         }},
        {"comment", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readText(r, k, v, t.comment); }},
        {"hidden", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.hidden); }},
        {"inactive", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.inactive); }},
        {"stereo", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.stereo); }},
        {"mute", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.mute); }},
        {"solo", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.solo); }},
        {"record", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.record); }},
        {"select", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.select); }},
        {"input_monitor", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readBool(r, k, v, t.inputMonitor); }},
        {"fader", [](const TrackReader& r, const std::string& k, const json& v, Track& t) -> std::optional<Failure> {
             double x = 0;
             if (auto f = readUnit(r, k, v, 0.0, x)) return f;
             // The cast drops the fraction: 0.75 * 16383 = 12287.25 is stored as 12287, and only
             // 1.0 reaches kFaderMax.
             t.fader = static_cast<int>(x * kFaderMax);
             return std::nullopt;
         }},
        {"pan", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readPan(r, k, v, t.panLeft); }},
        {"pan_right", [](const TrackReader& r, const std::string& k, const json& v, Track& t) { return readPan(r, k, v, t.panRight); }},
        {"automation", [](const TrackReader& r, const std::string& k, const json& v, Track& t) -> std::optional<Failure> {
             std::string name;
             if (auto f = readText(r, k, v, name)) return f;
             auto mode = parseAutoModeName(name);
             if (!mode) return r.fail(k, "must be read, touch, latch, write, off or trim-read, trim-touch, trim-latch, trim-write");
             t.automation = *mode;
             return std::nullopt;
         }},
    };
    return table;
}

Outcome<Track> readTrack(const json& entry, std::size_t position, const Session& session) {
    TrackReader reader{entry, "track " + std::to_string(position + 1), session};
    // Tested before any key lookup, so an entry such as a bare text is reported as the wrong type
    // and not as a missing name.
    if (!entry.is_object()) return Failure{reader.where + ": must be an object"};
    if (!entry.contains("name")) return Failure{reader.where + ": \"name\" is missing"};
    Track track;
    bool scribbleGiven = entry.contains("scribble");
    for (const auto& [key, value] : entry.items()) {
        auto it = fieldTable().find(key);
        if (it == fieldTable().end()) return Failure{reader.where + ": unknown key \"" + key + "\""};
        if (auto failure = it->second(reader, key, value, track)) return *failure;
    }
    // Done after the loop, when the name is certain to be set whatever order the keys came in. The
    // test is for the key, not for its content, so an explicit empty scribble stays four spaces
    // and is not replaced by a derived one.
    if (!scribbleGiven) track.scribble = deriveScribble(track.name);
    return track;
}

}  // namespace

Outcome<Session> parseSessionJson(std::string_view text, int stepsPerRingPosition) {
    // With exceptions off, a syntax error comes back as a discarded value, which has to be checked
    // before anything else is asked of the document.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Failure{"not valid JSON"};
    if (!doc.is_object()) return Failure{"the top level must be an object with \"tracks\""};
    // Runs before "tracks" is looked up, so a misspelt {"track": []} is reported by its wrong key
    // and not as a missing array.
    for (const auto& [key, value] : doc.items()) {
        if (key != "tracks") return Failure{"unknown key \"" + key + "\" at the top level"};
    }
    auto tracks = doc.find("tracks");
    if (tracks == doc.end() || !tracks->is_array()) return Failure{"\"tracks\" must be an array"};
    Session session(stepsPerRingPosition);
    for (std::size_t i = 0; i < tracks->size(); ++i) {
        // The still growing session is passed along only for its panSteps(), which readPan()
        // needs; that is why it is constructed with the step count before the first track is read.
        auto track = readTrack((*tracks)[i], i, session);
        if (!track.ok()) return Failure{track.error()};
        session.tracks().push_back(std::move(track).value());
    }
    return session;
}

Outcome<Session> loadSessionFile(const std::string& path, int stepsPerRingPosition) {
    // Binary mode hands the parser the file's bytes without newline translation. An empty file
    // opens normally and then fails in the parser as "not valid JSON".
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure{"session file " + path + ": cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    auto session = parseSessionJson(text.str(), stepsPerRingPosition);
    // Adds the path in front, giving for example: session file a.json: track 3: "fader" must be a
    // number from 0 to 1.
    if (!session.ok()) return Failure{"session file " + path + ": " + session.error()};
    return session;
}

}  // namespace krv::ptsim
