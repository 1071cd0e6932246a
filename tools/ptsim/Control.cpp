/*
 * Carries out text commands that inspect and change a running simulator, arriving on stdin or on a
 * Unix stream socket. Bytes from either source are cut into lines, and executeControl splits each
 * line into words, looks up the handler by the first word and returns one "ok" or "error" line.
 * Handlers that touch the session or the desk do so inside Simulator::mutate, passing the outbox
 * to the desk calls that need it. Helpers report bad input by throwing CommandError, which
 * executeControl turns into the error line. The reader threads poll with a short timeout and watch
 * a shared stop flag, so stop() can join them before the listening socket is closed.
 */
#include "Control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "BankRules.h"
#include "PtslServer.h"
#include "SessionFile.h"
#include "Simulator.h"

namespace krv::ptsim {
namespace {

using Json = nlohmann::ordered_json;

// A command's words; `rest(i)` is the line from word i on, for names with spaces.
struct Args {
    std::vector<std::string> words;
    // Offset in `line` where the word with the same index begins; split() fills both lists in
    // step.
    std::vector<std::size_t> starts;
    std::string line;

    std::size_t size() const { return words.size(); }
    const std::string& operator[](std::size_t i) const { return words[i]; }
    std::string rest(std::size_t i) const { return i < starts.size() ? line.substr(starts[i]) : std::string(); }
};

// Only spaces separate words, and a run of them counts as one separator. Trailing spaces and
// carriage returns go first, so lines ending in CR LF work. For "rename 2 Lead Vox" the starts are
// 0, 7, 9 and 14, so rest(2) gives "Lead Vox" with its space. A blank line gives no words.
Args split(const std::string& line) {
    Args a;
    a.line = line;
    while (!a.line.empty() && (a.line.back() == '\r' || a.line.back() == ' ')) a.line.pop_back();
    std::size_t i = 0;
    while (i < a.line.size()) {
        while (i < a.line.size() && a.line[i] == ' ') ++i;
        if (i >= a.line.size()) break;
        std::size_t j = a.line.find(' ', i);
        if (j == std::string::npos) j = a.line.size();
        a.starts.push_back(i);
        a.words.push_back(a.line.substr(i, j - i));
        i = j;
    }
    return a;
}

// Thrown by the argument helpers and the handlers; the message is sent back after "error ", so it
// should read as one line meant for the person typing.
struct CommandError {
    std::string message;
};

// The whole word has to be used up: stoi reads "3x" as 3 with one character used, which is refused
// here. The throw stands after the catch-all, which would otherwise swallow it; text that is no
// number and values too large for int end up there as well.
int parseInt(const std::string& s, const char* what) {
    try {
        std::size_t used = 0;
        int v = std::stoi(s, &used);
        if (used == s.size()) return v;
    } catch (...) {
    }
    throw CommandError{std::string(what) + " must be a whole number, not \"" + s + "\""};
}

// Both bounds are included. stod also accepts words such as "nan" and "inf", so the value has to
// be finite as well as within the range.
double parseNumber(const std::string& s, const char* what, double lo, double hi) {
    try {
        std::size_t used = 0;
        double v = std::stod(s, &used);
        if (used == s.size() && std::isfinite(v) && v >= lo && v <= hi) return v;
    } catch (...) {
    }
    std::ostringstream m;
    m << what << " must be a number from " << lo << " to " << hi << ", not \"" << s << "\"";
    throw CommandError{m.str()};
}

// Case matters: "On" is an error, not a synonym for "on".
bool parseOnOff(const std::string& s) {
    if (s == "on" || s == "true" || s == "1") return true;
    if (s == "off" || s == "false" || s == "0") return false;
    throw CommandError{"expected on or off, not \"" + s + "\""};
}

// `count` includes the command word itself, so a command with two arguments asks for 3. Extra
// words are not refused.
void need(const Args& a, std::size_t count, const char* usage) {
    if (a.size() < count) throw CommandError{std::string("usage: ") + usage};
}

// Checks the number against the session as it is at this moment. The track may be gone by the time
// the caller acts, so handlers that change the session check the index again in the mutate call
// that makes the change.
int trackArg(Simulator& sim, const std::string& s) {
    int index = parseInt(s, "the track");
    bool exists = sim.mutate([&](Session& session, Desk&, Outbox&) {
        return index >= 0 && static_cast<std::size_t>(index) < session.size();
    });
    if (!exists) throw CommandError{"no track " + s + " (tracks are numbered from 0)"};
    return index;
}

// Changes one track and shows it on the surfaces.
std::string editTrack(Simulator& sim, int index, const std::function<void(Session&, Track&)>& edit, bool reshapes) {
    sim.mutate([&](Session& session, Desk& desk, Outbox& out) {
        // Another channel may have deleted the track since it was looked up.
        if (static_cast<std::size_t>(index) >= session.size()) throw CommandError{"no track " + std::to_string(index)};
        edit(session, session.tracks()[static_cast<std::size_t>(index)]);
        // A change to which tracks are shown moves the tracks behind it to other strips, so the
        // desk has to work through the whole session; any other edit concerns just this track.
        if (reshapes) {
            desk.sessionReshaped(out);
        } else {
            desk.trackChanged(index, out);
        }
    });
    return "ok";
}

// One body for the eight on/off commands: `field` points to the Track member to set. Only "hide"
// passes `reshapes` as true, because bank positions count the shown tracks.
std::string flagCommand(Simulator& sim, const Args& a, bool Track::*field, bool reshapes) {
    need(a, 3, "<mute|solo|record|select|monitor|hide|inactive|stereo> TRACK on|off");
    int index = trackArg(sim, a[1]);
    bool on = parseOnOff(a[2]);
    return editTrack(sim, index, [&](Session&, Track& t) { t.*field = on; }, reshapes);
}

using Handler = std::function<std::string(Simulator&, const Args&)>;

// The table is built on the first call and is const afterwards. C++ makes that first
// initialisation thread-safe, so the stdin thread and the connection threads can look up commands
// without a lock.
const std::map<std::string, Handler>& commands() {
    static const std::map<std::string, Handler> table{
        {"help", [](Simulator&, const Args&) {
             return std::string(
                 "ok {\"commands\":\"state | track N | tracks | fader N 0..1 | rename N NAME | scribble N TEXT | "
                 "mute|solo|record|select|monitor|hide|inactive|stereo N on|off | color N #RRGGBB|none | "
                 "comment N TEXT | pan N -1..1 | pan-right N -1..1 | automation N MODE | add NAME | delete N | "
                 "bank POSITION | refresh | transport play|stop|record | pings on|off | ping-interval SECONDS | "
                 "surface-b on|off | ptsl-fail none|status4|close|goaway|stall [COUNT|always] [COMMAND] | "
                 "ptsl-release | ptsl-expire | mark TEXT | quit\"}");
         }},
        {"state", [](Simulator& sim, const Args&) { return "ok " + sim.state().dump(); }},
        {"track", [](Simulator& sim, const Args& a) {
             need(a, 2, "track N");
             // Track names are taken from the command line byte for byte and may not be valid
             // UTF-8. By default dump() throws on such text; the replace handler puts a
             // substitution character there instead.
             return "ok " + sim.trackState(trackArg(sim, a[1])).dump(-1, ' ', false, Json::error_handler_t::replace);
         }},
        {"tracks", [](Simulator& sim, const Args&) {
             // The list is copied out inside mutate and turned into text afterwards, so no
             // reference to a track outlives the call.
             Json list = sim.mutate([](Session& session, Desk&, Outbox&) {
                 Json l = Json::array();
                 for (std::size_t i = 0; i < session.size(); ++i) {
                     const Track& t = session.tracks()[i];
                     l.push_back({{"track", i}, {"name", t.name}, {"scribble", t.scribble}, {"hidden", t.hidden}});
                 }
                 return l;
             });
             return "ok " + list.dump(-1, ' ', false, Json::error_handler_t::replace);
         }},
        {"fader", [](Simulator& sim, const Args& a) {
             need(a, 3, "fader N 0..1");
             int index = trackArg(sim, a[1]);
             double v = parseNumber(a[2], "the fader", 0, 1);
             // The cast cuts off the fraction, unlike the pan commands, which round to the nearest
             // step.
             return editTrack(sim, index, [&](Session&, Track& t) { t.fader = static_cast<int>(v * kFaderMax); }, false);
         }},
        {"rename", [](Simulator& sim, const Args& a) {
             need(a, 3, "rename N NAME");
             int index = trackArg(sim, a[1]);
             std::string name = a.rest(2);
             // Goes through Session::rename instead of setting the name on the track as the other
             // edits set their fields.
             return editTrack(sim, index, [&](Session& s, Track&) { s.rename(index, name); }, false);
         }},
        {"scribble", [](Simulator& sim, const Args& a) {
             need(a, 3, "scribble N TEXT (up to 4 characters)");
             int index = trackArg(sim, a[1]);
             std::string text = a.rest(2);
             // The length is counted in bytes, so a letter that takes two bytes in UTF-8 counts as
             // two.
             if (text.size() > kScribbleLength) throw CommandError{"a scribble has at most 4 characters"};
             return editTrack(sim, index, [&](Session&, Track& t) { t.scribble = normalizeScribble(text); }, false);
         }},
        {"mute", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::mute, false); }},
        {"solo", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::solo, false); }},
        {"record", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::record, false); }},
        {"select", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::select, false); }},
        {"monitor", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::inputMonitor, false); }},
        {"inactive", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::inactive, false); }},
        {"stereo", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::stereo, false); }},
        {"hide", [](Simulator& sim, const Args& a) { return flagCommand(sim, a, &Track::hidden, true); }},
        {"color", [](Simulator& sim, const Args& a) {
             need(a, 3, "color N #RRGGBB|none");
             int index = trackArg(sim, a[1]);
             std::string c = a[2] == "none" ? "" : a[2];
             if (!isValidColor(c)) {
                 throw CommandError{"a colour is #RRGGBB or none"};
             }
             return editTrack(sim, index, [&](Session&, Track& t) { t.color = c; }, false);
         }},
        {"comment", [](Simulator& sim, const Args& a) {
             need(a, 2, "comment N [TEXT]");
             int index = trackArg(sim, a[1]);
             // With no text, rest(2) is empty and the comment is cleared, which is why need() asks
             // for only two words.
             std::string text = a.rest(2);
             return editTrack(sim, index, [&](Session&, Track& t) { t.comment = text; }, false);
         }},
        {"pan", [](Simulator& sim, const Args& a) {
             need(a, 3, "pan N -1..1");
             int index = trackArg(sim, a[1]);
             double v = parseNumber(a[2], "the pan", -1, 1);
             // lround rounds halves away from zero, so left and right behave alike. If panSteps()
             // were 100, -0.5 would become -50.
             return editTrack(sim, index, [&](Session& s, Track& t) { t.panLeft = static_cast<int>(std::lround(v * s.panSteps())); }, false);
         }},
        {"pan-right", [](Simulator& sim, const Args& a) {
             need(a, 3, "pan-right N -1..1");
             int index = trackArg(sim, a[1]);
             double v = parseNumber(a[2], "the pan", -1, 1);
             return editTrack(sim, index, [&](Session& s, Track& t) { t.panRight = static_cast<int>(std::lround(v * s.panSteps())); }, false);
         }},
        {"automation", [](Simulator& sim, const Args& a) {
             need(a, 3, "automation N read|touch|latch|write|off|trim-read|trim-touch|trim-latch|trim-write");
             int index = trackArg(sim, a[1]);
             auto mode = parseAutoModeName(a[2]);
             if (!mode) throw CommandError{"unknown automation mode \"" + a[2] + "\""};
             return editTrack(sim, index, [&](Session&, Track& t) { t.automation = *mode; }, false);
         }},
        {"add", [](Simulator& sim, const Args& a) {
             need(a, 2, "add NAME");
             std::string name = a.rest(1);
             int index = sim.mutate([&](Session& session, Desk& desk, Outbox& out) {
                 Track t;
                 t.name = name;
                 t.scribble = deriveScribble(name);
                 session.tracks().push_back(std::move(t));
                 desk.sessionReshaped(out);
                 // Taken in the same mutate call as the push_back, so the number belongs to the
                 // track just added: with 8 tracks before, the answer is 8.
                 return static_cast<int>(session.size()) - 1;
             });
             return "ok " + Json{{"track", index}}.dump();
         }},
        {"delete", [](Simulator& sim, const Args& a) {
             need(a, 2, "delete N");
             int index = trackArg(sim, a[1]);
             sim.mutate([&](Session& session, Desk& desk, Outbox& out) {
                 if (static_cast<std::size_t>(index) >= session.size()) throw CommandError{"no track " + a[1]};
                 // The tracks behind the deleted one move down by one, so numbers a client noted
                 // earlier no longer fit: after "delete 2" the former track 3 is track 2.
                 session.tracks().erase(session.tracks().begin() + index);
                 desk.sessionReshaped(out);
             });
             return std::string("ok");
         }},
        {"bank", [](Simulator& sim, const Args& a) {
             need(a, 2, "bank POSITION");
             int position = parseInt(a[1], "the bank position");
             int now = sim.mutate([&](Session&, Desk& desk, Outbox& out) {
                 desk.setBankPosition(position, out);
                 // Read back from the desk, so the answer tells where the bank now stands rather
                 // than repeating the number asked for.
                 return desk.bankPosition();
             });
             return "ok " + Json{{"bank", now}}.dump();
         }},
        {"refresh", [](Simulator& sim, const Args&) {
             sim.mutate([&](Session&, Desk& desk, Outbox& out) { desk.refreshAll(out); });
             return std::string("ok");
         }},
        {"transport", [](Simulator& sim, const Args& a) {
             need(a, 2, "transport play|stop|record");
             // Recording implies playing: "record" sets both flags, "play" only the first, and
             // "stop" neither.
             bool play = a[1] == "play" || a[1] == "record";
             bool rec = a[1] == "record";
             if (!play && a[1] != "stop") throw CommandError{"transport takes play, stop or record"};
             sim.mutate([&](Session&, Desk& desk, Outbox& out) { desk.setTransport(play, rec, out); });
             return std::string("ok");
         }},
        {"pings", [](Simulator& sim, const Args& a) {
             need(a, 2, "pings on|off");
             bool on = parseOnOff(a[1]);
             sim.mutate([&](Session&, Desk& desk, Outbox&) { desk.setPinging(on); });
             return std::string("ok");
         }},
        {"ping-interval", [](Simulator& sim, const Args& a) {
             need(a, 2, "ping-interval SECONDS");
             double s = parseNumber(a[1], "the ping interval", 0.01, 10);
             sim.mutate([&](Session&, Desk& desk, Outbox&) { desk.setPingInterval(s); });
             return std::string("ok");
         }},
        {"surface-b", [](Simulator& sim, const Args& a) {
             need(a, 2, "surface-b on|off");
             bool on = parseOnOff(a[1]);
             sim.mutate([&](Session&, Desk& desk, Outbox& out) { desk.setSurfaceUsed(1, on, out); });
             return std::string("ok");
         }},
        {"ptsl-fail", [](Simulator& sim, const Args& a) {
             need(a, 2, "ptsl-fail none|status4|close|goaway|stall [COUNT|always] [COMMAND]");
             if (sim.ptslServer() == nullptr) throw CommandError{"the PTSL server is off"};
             auto fault = parsePtslFault(a[1]);
             if (!fault) throw CommandError{"unknown PTSL fault \"" + a[1] + "\""};
             // The two -1 values stay when no count and no command number are given; "always" also
             // leaves the count at -1. The words go by position, so naming a command needs a count
             // or "always" before it: "ptsl-fail close 2 7" sets remaining to 2 and command to 7.
             PtslFaultPlan plan{*fault, -1, -1};
             if (a.size() > 2 && a[2] != "always") {
                 plan.remaining = parseInt(a[2], "the count");
                 if (plan.remaining < 1) throw CommandError{"the count must be at least 1"};
             }
             if (a.size() > 3) plan.command = parseInt(a[3], "the command number");
             sim.ptslServer()->setFault(plan);
             return std::string("ok");
         }},
        {"slow", [](Simulator& sim, const Args& a) {
             need(a, 2, "slow MS");
             // Typed in milliseconds but passed on in seconds: 250 becomes 0.25.
             sim.setSlow(parseNumber(a[1], "the delay in ms", 0, 10000) / 1000.0);
             return std::string("ok");
         }},
        {"ptsl-release", [](Simulator& sim, const Args&) {
             if (sim.ptslServer() == nullptr) throw CommandError{"the PTSL server is off"};
             sim.ptslServer()->releaseStall();
             return std::string("ok");
         }},
        {"ptsl-expire", [](Simulator& sim, const Args&) {
             sim.expirePtslSessions();
             return std::string("ok");
         }},
        {"mark", [](Simulator& sim, const Args& a) {
             // A mark is logged twice: executeControl has already written the line as a "control"
             // event, and this adds the "mark" event with the text alone.
             Json ev;
             ev["ev"] = "mark";
             ev["text"] = a.rest(1);
             sim.log(ev);
             return std::string("ok");
         }},
        {"quit", [](Simulator& sim, const Args&) {
             sim.quit();
             return std::string("ok");
         }},
    };
    return table;
}

std::mutex& stdoutMutex() {
    static std::mutex m;
    return m;
}

// The line and its newline go out in one write under the lock, so lines from different threads
// cannot mix. The flush matters when stdout is a pipe: the answer would otherwise sit in the
// buffer while the other side waits for it.
void writeLine(std::FILE* f, const std::string& line) {
    std::lock_guard lock(stdoutMutex());
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

// The answer has no newline; the callers add it. May run on several threads at once, one for stdin
// and one for each connection.
std::string executeControl(Simulator& sim, const std::string& line) {
    Args args = split(line);
    if (args.size() == 0) return "error empty command";
    // Queries change nothing and are asked in polling loops; only commands that act are logged.
    static const std::set<std::string> kQueries{"help", "state", "track", "tracks"};
    // Logged before the lookup, so unknown commands and those that fail later also appear in the
    // log.
    if (kQueries.count(args[0]) == 0) {
        Json ev;
        ev["ev"] = "control";
        ev["command"] = args.line;
        sim.log(ev);
    }
    auto it = commands().find(args[0]);
    if (it == commands().end()) return "error unknown command \"" + args[0] + "\" (try help)";
    try {
        return it->second(sim, args);
    } catch (const CommandError& e) {
        return "error " + e.message;
    }
}

// The threads use this object, and destroying a std::thread that is still joinable ends the
// program, so they have to be joined first.
ControlServer::~ControlServer() { stop(); }

// Call at most once: assigning to a std::thread that is still running ends the program.
void ControlServer::startStdin() {
    stdinThread_ = std::thread([this] { stdinLoop(); });
}

// Reads with a timeout rather than a blocking getline, so stop() can end and join the thread.
void ControlServer::stdinLoop() {
    std::string pending;
    char buf[4096];
    while (!stopping_) {
        pollfd p{0, POLLIN, 0};
        // Timeouts and interrupted calls both lead back to the stop check, which therefore comes
        // round about every 100 ms while no input arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) return;  // end of input: commands may still come on the socket
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // One read may hold several lines or only part of one. After "refresh\nsta" the first
        // command runs and "sta" waits in `pending` for the rest of its line.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Blank lines are passed over without an answer, so executeControl's "empty command"
            // error is not seen here.
            if (split(line).size() == 0) continue;
            writeLine(stdout, executeControl(sim_, line));
        }
    }
}

bool ControlServer::startSocket(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    // The path needs room for its terminating zero byte, hence >=. On Linux sun_path has 108
    // bytes, so the longest accepted path has 107.
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path too long: " + path;
        return false;
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // bind() refuses a path that already exists, even one left behind by a run that has ended, so
    // the path is unlinked just before.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0) {
        // The message is put together before close(), which may overwrite errno.
        error = "cannot listen on the control socket " + path + ": " + std::strerror(errno);
        ::close(listenFd_);
        // Marks the socket as gone, so that stop() neither closes it again nor unlinks the path.
        listenFd_ = -1;
        return false;
    }
    socketPath_ = path;
    socketThread_ = std::thread([this] { socketLoop(); });
    return true;
}

// Must not be called from one of the server's own threads, since a thread cannot join itself. The
// stop flag is not reset afterwards, so loops started later would end at once.
void ControlServer::stop() {
    // The exchange lets just the first caller do the work; a later call, such as the destructor's
    // after an explicit stop(), returns at once.
    if (stopping_.exchange(true)) return;
    if (stdinThread_.joinable()) stdinThread_.join();
    // Has to come before the loop over connections_: the accepting thread adds to that vector
    // without a lock, so it must have ended before the vector is walked and cleared.
    if (socketThread_.joinable()) socketThread_.join();
    for (auto& t : connections_) t.join();
    connections_.clear();
    // Closed only now, because the accepting thread polls this descriptor until it ends.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    listenFd_ = -1;
}

void ControlServer::socketLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Each connection gets its own thread, so a slow command on one does not hold up accepting
        // others. The thread takes over the descriptor and closes it when it is done.
        if (fd >= 0) connections_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

// Commands on one connection run one after another, and their answers go back in the same order.
// The loop ends when the client closes, on a receive error or on stop.
void ControlServer::serveConnection(int fd) {
    std::string pending;
    char buf[4096];
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (split(line).size() == 0) continue;
            // MSG_NOSIGNAL in the send below keeps a client that has already hung up from raising
            // SIGPIPE, which by default would end the whole simulator.
            std::string reply = executeControl(sim_, line) + "\n";
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    ::close(fd);
}

}  // namespace krv::ptsim
