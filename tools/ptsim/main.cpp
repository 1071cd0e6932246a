// korvane-ptsim: a simulated Pro Tools for the Korvane receiver — a HUI host on JACK and a PTSL
// server on 127.0.0.1, driven and observed through a control channel and a JSON-lines log.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Version.h"
#ifdef KRV_PTSIM_DESKTOP
#include "DesktopRun.h"
#endif
#include "Control.h"
#include "EventLog.h"
#include "PtslServer.h"
#include "SessionFile.h"
#include "Quirks.h"
#include "Simulator.h"

namespace {

using namespace krv::ptsim;

// Both run loops take this flag by reference, so one store from the signal handler serves the
// desktop and the plain run alike.
std::atomic<bool> gStop{false};

// Only stores to the flag, since a handler may interrupt code holding a lock or halfway through an
// allocation; logging and teardown happen later in main, on the normal path.
void onSignal(int) { gStop = true; }

// Goes to standard output for --help and to standard error after a bad option. The defaults quoted
// here are plain text: 24 tracks is set in main and 9 V-pot steps in Flags, so change both places
// together.
constexpr const char* kUsage =
    "usage: korvane-ptsim [options]\n"
    "  --tracks N            generate a session of N tracks (default 24)\n"
    "  --session FILE        load the session from a JSON file\n"
    "  --surfaces 1|2        HUI surfaces in use: A only, or A and B (default 2)\n"
    "  --ping-interval SEC   keep-alive ping interval, above 0 and below 2 (default 1)\n"
    "  --drop-after SEC      drop a surface after this long without a reply (default 2.5 intervals)\n"
    "  --vpot-steps N        V-pot steps per ring position (default 9)\n"
    "  --jack-name NAME      JACK client name (default korvane-ptsim)\n"
    "  --no-ptsl             leave the PTSL server off\n"
    "  --no-quirks           send only tidy HUI (no running status, state nibbles, special characters ...)\n"
    "  --ptsl-port N         PTSL port on 127.0.0.1 (default 31416; 0 picks a free one, see the log)\n"
    "  --ptsl-keys snake|camel  spelling of PTSL JSON keys in answers (default snake)\n"
    "  --ptsl-fail MODE      fail every PTSL request: status4, close, goaway or stall\n"
    "  --ptsl-stall SEC      how long a stalled PTSL request waits (default 30)\n"
    "  --slow MS             answer bank moves and name updates MS ms late (jitter 0.5-1.5 x MS)\n"
    "  --log FILE            write the event log to FILE instead of standard output\n"
    "  --control PATH        also accept control commands on a Unix socket at PATH\n"
    "  --no-stdin            do not read control commands from standard input\n"
    "  --demo                play the session: transport running once the bank rests, meters like\n"
    "                        programme material, a fader automation move every few seconds\n"
    "  --windows             show Pro Tools' windows on the desktop, readable over its accessibility bus\n"
    "  --windows-language en|ja  the language of those windows' titles (default en)\n"
    "  --help, --version\n";

struct Flags {
    // Left empty when --tracks is absent, so that an explicit 0 can be told from no option at all,
    // both for the default and for the clash with --session.
    std::optional<int> tracks;
    std::string sessionFile;
    SimulatorOptions sim;
    int stepsPerRingPosition = 9;
    std::string logPath;
    std::string controlPath;
    bool readStdin = true;
    std::optional<PtslFault> fault;
    // Kept apart from sim.windows, which --windows-language also fills; comparing the two shows a
    // language given without --windows.
    bool desktopWindows = false;
};

// Exits with 2 for a bad command line, while main returns 1 when a session, log, simulator or
// socket fails. Because it never returns, callers can use their values straight after the check.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "korvane-ptsim: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// The upper bound is always exclusive and openLow makes the lower one exclusive too: for
// --ping-interval, with bounds 0 and 2, "0" and "2" are refused and "1.999" passes.
double number(const char* flag, const char* text, double lo, double hi, bool openLow) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // An end pointer still at the start means no digits were read, and a leftover character
    // refuses input such as "1.5s". The range tests are negated comparisons so that "nan", which
    // compares false with everything, is refused as well.
    if (end == text || *end != '\0' || !(openLow ? v > lo : v >= lo) || !(v < hi)) {
        usageError(std::string(flag) + " takes a number " + (openLow ? "above " : "from ") + std::to_string(lo) +
                   " and below " + std::to_string(hi) + ", not \"" + text + "\"");
    }
    return v;
}

// Unlike number(), both bounds are inclusive. The range is checked while the value is still a
// long, so the cast to int cannot truncate; text too large for a long comes back from strtol as
// its limit and fails the same check.
int whole(const char* flag, const char* text, int lo, int hi) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) {
        usageError(std::string(flag) + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                   ", not \"" + text + "\"");
    }
    return static_cast<int>(v);
}

// Reads left to right, a repeated option overriding the earlier one. Rules that involve two
// options wait until the loop is over.
Flags parseFlags(int argc, char** argv) {
    Flags f;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own index, so the value is not then read as an option. It takes the
        // next argument whatever it looks like: "--log --demo" logs to a file called "--demo".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("korvane-ptsim %s\n", KRV_VERSION);
            std::exit(0);
        } else if (a == "--tracks") {
            f.tracks = whole("--tracks", value(), 0, 4096);
        } else if (a == "--session") {
            f.sessionFile = value();
        } else if (a == "--surfaces") {
            f.sim.desk.useSurfaceB = whole("--surfaces", value(), 1, 2) == 2;
        } else if (a == "--ping-interval") {
            f.sim.desk.pingInterval = number("--ping-interval", value(), 0, 2, true);
        } else if (a == "--drop-after") {
            f.sim.desk.dropAfter = number("--drop-after", value(), 0, 3600, true);
        } else if (a == "--vpot-steps") {
            f.stepsPerRingPosition = whole("--vpot-steps", value(), 1, 64);
        } else if (a == "--jack-name") {
            f.sim.midiClientName = value();
        } else if (a == "--no-quirks") {
            f.sim.quirks = false;
        } else if (a == "--no-ptsl") {
            f.sim.ptsl = false;
        } else if (a == "--ptsl-port") {
            f.sim.ptslPort = whole("--ptsl-port", value(), 0, 65535);
        } else if (a == "--ptsl-keys") {
            std::string k = value();
            if (k != "snake" && k != "camel") usageError("--ptsl-keys takes snake or camel");
            f.sim.ptslKeys = k == "snake" ? PtslKeyStyle::snake : PtslKeyStyle::camel;
        } else if (a == "--ptsl-fail") {
            f.fault = parsePtslFault(value());
            if (!f.fault) usageError("--ptsl-fail takes none, status4, close, goaway or stall");
        } else if (a == "--ptsl-stall") {
            f.sim.ptslStallSeconds = number("--ptsl-stall", value(), 0, 3600, true);
        } else if (a == "--slow") {
            // Given in milliseconds but stored in seconds; the floating-point divisor keeps the
            // fraction, so 250 becomes 0.25 rather than 0.
            f.sim.slowSeconds = whole("--slow", value(), 0, 10000) / 1000.0;
        } else if (a == "--log") {
            f.logPath = value();
        } else if (a == "--control") {
            f.controlPath = value();
        } else if (a == "--no-stdin") {
            f.readStdin = false;
        } else if (a == "--demo") {
            f.sim.programme = true;
            f.sim.desk.programmeMeters = true;
        } else if (a == "--windows") {
            f.desktopWindows = true;
            // Creates the options only if absent, so a language chosen by an earlier
            // --windows-language survives.
            if (!f.sim.windows) f.sim.windows = WindowsOptions{};
        } else if (a == "--windows-language") {
            std::string language = value();
            if (language != "en" && language != "ja") usageError("--windows-language takes en or ja");
            if (!f.sim.windows) f.sim.windows = WindowsOptions{};
            f.sim.windows->language = language == "ja" ? krv::ProToolsLanguage::japanese : krv::ProToolsLanguage::english;
        } else {
            usageError("unknown option \"" + a + "\"");
        }
    }
    // Checked after the loop so that the order of the options does not matter. "--tracks 0" counts
    // as given here too.
    if (f.tracks && !f.sessionFile.empty()) usageError("--tracks and --session exclude each other");
    if (f.sim.windows && !f.desktopWindows) usageError("--windows-language goes with --windows");
#ifndef KRV_PTSIM_DESKTOP
    // The option is parsed in every build and refused here, as otherwise main would fall through
    // to the plain run and show no windows.
    if (f.desktopWindows) usageError("--windows: this build has no Qt");
#endif
    return f;
}

void installSignals() {
    // The empty braces zero sa_flags, leaving SA_RESTART off, so a blocking system call that a
    // signal interrupts can return with EINTR instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a socket or pipe whose reader has gone would otherwise kill the process; with the
    // signal ignored, the write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// Construction order matters: the log outlives the simulator that is given a reference to it, and
// the simulator outlives the control server, because locals are destroyed in reverse.
int main(int argc, char** argv) {
    Flags flags = parseFlags(argc, argv);
    std::optional<Session> session;
    if (!flags.sessionFile.empty()) {
        auto loaded = loadSessionFile(flags.sessionFile, flags.stepsPerRingPosition);
        if (!loaded.ok()) {
            std::fprintf(stderr, "korvane-ptsim: %s\n", loaded.error().c_str());
            return 1;
        }
        session = std::move(loaded).value();
    } else {
        session = Session::generated(flags.tracks.value_or(24), flags.stepsPerRingPosition);
        // Applies to generated sessions only; one loaded from a file keeps the names it came with.
        if (flags.sim.quirks) addSpecialCharacterScribbles(*session);
    }
    EventLog log(flags.logPath);
    if (!log.ok()) {
        std::fprintf(stderr, "korvane-ptsim: cannot open the log file %s\n", flags.logPath.c_str());
        return 1;
    }
    // Done before the simulator starts, so that an interrupt during start-up sets the flag instead
    // of ending the process on the spot.
    installSignals();
    Simulator sim(std::move(*session), flags.sim, log);
    std::string error;
    if (!sim.start(error)) {
        std::fprintf(stderr, "korvane-ptsim: %s\n", error.c_str());
        return 1;
    }
    // The server pointer is only looked up once start() has succeeded, and it may be null; in that
    // case --ptsl-fail has no effect.
    if (flags.fault && sim.ptslServer() != nullptr) sim.ptslServer()->setFault(PtslFaultPlan{*flags.fault, -1, -1});
    ControlServer control(sim);
    if (!flags.controlPath.empty() && !control.startSocket(flags.controlPath, error)) {
        std::fprintf(stderr, "korvane-ptsim: %s\n", error.c_str());
        return 1;
    }
    if (flags.readStdin) control.startStdin();
    // Written once the simulator and control channels are up, so a script can wait for this line.
    // The port is asked of the server because --ptsl-port 0 lets it pick one; -1 means no server.
    nlohmann::ordered_json started;
    started["ev"] = "started";
    started["tracks"] = sim.state()["tracks"];
    started["ptslPort"] = sim.ptslServer() != nullptr ? sim.ptslServer()->port() : -1;
    log.write(started);
    int status = 0;
#ifdef KRV_PTSIM_DESKTOP
    // In a desktop build the else below binds to the braced block after the #endif; in other
    // builds that block stands alone and always runs.
    if (flags.desktopWindows) {
        status = runWithDesktopWindows(argc, argv, sim, gStop);
    } else
#endif
    {
        sim.run(gStop);
    }
    // Control input ends before the closing event is logged and while the simulator it refers to
    // still exists. The early error returns above skip this event.
    control.stop();
    nlohmann::ordered_json stopped;
    stopped["ev"] = "stopped";
    log.write(stopped);
    return status;
}
