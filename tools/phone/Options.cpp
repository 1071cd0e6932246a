// Command-line parsing and the --help text, which documents the line format other tools rely on.
#include "Options.h"

#include "ScriptCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace krv::phone {
namespace {

// Accepts the text only if all of it is one finite number in 0..hi. strtod stops at the first
// character it cannot use, so "5s" leaves *end at the s and is refused. errno catches overflow
// such as 1e999, and isfinite catches "inf" and "nan", which strtod parses without an error. The
// empty text needs its own test, because there *end is already the terminator and the result would
// pass as 0.
std::optional<double> seconds(const std::string& text, double hi) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0 || v > hi) return std::nullopt;
  return v;
}

// The range is tested on the long, before narrowing, so 65537 is refused instead of turning into
// port 1. Base 10 is fixed: "0x50" stops at the x and is refused, and "010" means ten.
std::optional<std::uint16_t> port(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < 1 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

// Takes decimal or 0x-hex and needs the whole text to be used up. Digits are copied into a
// std::string because strtoull needs a terminator, which a string_view does not promise.
std::optional<std::uint64_t> parseToken(std::string_view text) {
  // A bare "0x" is too short to count as hex; the decimal parse then stops at the x and refuses
  // it.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits(hex ? text.substr(2) : text);
  // Sixteen hex digits are exactly 64 bits, and twenty is the length of 18446744073709551615, the
  // largest decimal value; a bigger twenty-digit number is caught by errno below. Leading zeros
  // count towards the limit. The sign test is needed because strtoull accepts "-1" and returns it
  // wrapped to the largest value.
  if (digits.empty() || digits.size() > (hex ? 16u : 20u) || digits[0] == '-' || digits[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Reads the arguments left to right and stops at the first bad one, so an error after --help still
// makes the whole parse fail. A repeated option overwrites the earlier value, except --script,
// which collects its files in order. The result holds either options or an error text, not both.
ParsedOptions parseOptions(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg(args[i]);
    // Consumes the next argument by advancing the loop's own index, so an option must call it just
    // once. It takes whatever follows, even a word that starts with dashes: "--host --hex" sets
    // the host to "--hex".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    // arg is a copy made at the top of the loop, so the message still names the option after
    // value() has moved i on.
    auto fail = [&](const std::string& why) { return ParsedOptions{std::nullopt, arg + ": " + why}; };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--host") {
      auto v = value();
      if (!v || v->empty()) return fail("needs a host name or address");
      o.host = *v;
    } else if (arg == "--port") {
      auto v = value();
      // A missing value and an unusable one both end up as an empty optional and share one
      // message.
      auto p = v ? port(*v) : std::nullopt;
      if (!p) return fail("needs a port 1..65535");
      o.port = *p;
    } else if (arg == "--token") {
      auto v = value();
      auto t = v ? parseToken(*v) : std::nullopt;
      if (!t) return fail("needs a 64-bit number, decimal or 0x-hex");
      o.token = *t;
    } else if (arg == "--name") {
      auto v = value();
      // Only a missing argument is an error here; an empty name is let through because it stands
      // for the first service found.
      if (!v) return fail("needs a service name");
      o.serviceName = *v;
    } else if (arg == "--discover-timeout") {
      auto v = value();
      auto s = v ? seconds(*v, 600) : std::nullopt;
      if (!s) return fail("needs seconds 0..600");
      o.discoverTimeout = *s;
    } else if (arg == "--script") {
      auto v = value();
      if (!v || v->empty()) return fail("needs a file name or -");
      o.scripts.push_back(*v);
    } else if (arg == "--hello-interval") {
      auto v = value();
      auto s = v ? seconds(*v, 3600) : std::nullopt;
      if (!s) return fail("needs seconds 0..3600");
      o.helloInterval = *s;
    } else if (arg == "--sim-control") {
      auto v = value();
      if (!v || v->empty()) return fail("needs the simulator's control socket path");
      o.simControl = *v;
    } else if (arg == "--no-meters") {
      o.printMeters = false;
    } else if (arg == "--no-sent") {
      o.printSent = false;
    } else if (arg == "--hex") {
      o.printHex = true;
    } else if (arg == "--interactive") {
      o.mode = ConsoleMode::interactive;
    } else if (arg == "--batch") {
      o.mode = ConsoleMode::batch;
    } else {
      return ParsedOptions{std::nullopt, "unknown option \"" + arg + "\" (see --help)"};
    }
  }
  // Tested after the loop so that the order of the options does not matter. Only the final mode
  // counts: "--script f --interactive --batch" passes, as --batch came last.
  if (o.mode == ConsoleMode::interactive && !o.scripts.empty()) {
    return ParsedOptions{std::nullopt, "--interactive and --script exclude each other"};
  }
  return ParsedOptions{o, {}};
}

// Joins two raw string literals around the command list from scriptCommandHelp(). Line breaks and
// columns inside the literals are printed exactly as typed. The numbers in the text are written by
// hand, so a change to a default in Options, a limit in parseOptions or a key in
// PhoneConsole::onKey has to be repeated here; for example, "0..600" does not appear, but the
// defaults 52700, 5 and 1 do.
std::string helpText() {
  return R"(Usage: korvane-phone [OPTIONS]

A terminal stand-in for the Korvane phone app: it speaks the receiver's UDP protocol,
shows what the phone would show, and runs scripted commands for tests.

Options:
  --host HOST             receiver address or name (skips DNS-SD discovery)
  --port PORT             receiver UDP port (default 52700; with discovery the advertised port)
  --token T               64-bit hello token, decimal or 0x-hex (default: random, fixed for the run)
  --name NAME             with discovery: pick the _korvanenet._udp service of this instance name
  --discover-timeout S    seconds to look for the service (default 5)
  --script FILE           run commands from FILE; repeatable; "-" reads stdin
  --hello-interval S      seconds between automatic hellos (default 1; 0 = only the hello command)
  --no-meters             do not print meter lines (type 17 arrives 60 times a second); the
                          full-screen event list always shows one meter summary a second instead
  --sim-control PATH      korvane-ptsim's control socket: the space key plays and stops its
                          transport (the phone protocol itself has no transport command)
  --no-sent               do not print "sent" lines
  --hex                   append " hex=<bytes>" to every received line
  --interactive           full-screen view even when stdin or stdout is not a terminal
  --batch                 line mode even on a terminal (commands from stdin)
  --help, --version

Modes: with --script, or when stdin or stdout is not a terminal, the console runs in line mode:
commands are read one per line (scripts in order, then nothing else unless "-" was given; without
--script, from stdin) and every event is printed as one line. The run ends on "quit", at the end of
the commands, or on SIGINT/SIGTERM. Otherwise it shows the full-screen view (keys below; ":" opens
a prompt for the same commands).

Commands (one per line; '#' at the start of a word begins a comment; numbers decimal or 0x-hex;
strips 0..255 and other byte fields are sent as given, so out-of-range values can be tried):
)" + scriptCommandHelp() +
         R"(
Output lines (line mode), each "t=<seconds since start, 3 decimals> <kind> <key=value ...>":
  t=0.000 discovered name="..." host=H port=P  (found by DNS-SD, without --host)
  t=0.000 link state=waiting|connected|busy|lost|unreachable [reason="..."]
  t=0.000 sent <command> bytes=<hex>          (hello: sent hello token=0x<16 hex> bytes=<hex>)
  t=0.012 hello-reply                         (01 7F)
  t=0.012 busy                                (01 7D: another phone owns the receiver)
  t=0.013 name strip=S text="ABCD"            (16; the four display bytes)
  t=0.013 meters strips=N levels=L/R,...      (17)
  t=0.013 fader strip=S value=N               (18; 0..16383)
  t=0.013 switches strips=N mute=a,.. solo=.. rec=..   (19; 2 = blinking)
  t=0.013 pan strip=S side=0|1 pos=P center=C (20)
  t=0.013 panmode right=0|1                   (21)
  t=0.013 bank pos=P count=N width=W          (22; pos 65535 = unknown)
  t=0.013 selects strips=N on=a,...           (23)
  t=0.013 fullname strip=S text="..."         (24)
  t=0.013 colours strips=N rgb=rrggbb|-,...   (25; - = no colour)
  t=0.013 inputmon strips=N on=a,...          (26)
  t=0.013 track index=I fader=N|- mute=M solo=S rec=R colour=rrggbb|- inputmon=I select=S name="..." comment="..."   (27)
  t=0.013 automodes strips=N modes=c,...      (28; 1 read 2 touch 3 latch 4 write 5 off, +8 trim, 0 unknown)
  t=0.013 transport playing=0|1 recording=0|1 (29)
  t=0.013 sessautomodes start=I count=K modes=c,...     (30)
  t=0.013 sesspans start=I count=K pans=side/pos/center,...   (31)
  t=0.013 unknown type=T bytes=<hex>
  t=0.013 malformed type=T|- reason=short|marker|length bytes=<hex>
  t=0.500 error line=N <message>              (bad command; the run still goes on)
  t=2.000 error waitfor timed out text="..."
  t=2.000 error socket: <system text>         (a send or receive failure other than unreachable)
Texts are in double quotes with \" \\ and \xHH escapes for control bytes.

Start-up failures go to stderr as "korvane-phone: <message>".
Exit status: 0 success (also after SIGINT/SIGTERM); 1 a command was rejected or a waitfor timed out;
2 bad options or script file, or no receiver found (no --host and DNS-SD unavailable or empty: the
message says to give --host); 3 the host cannot be resolved, or the receiver was unreachable at the end.

Keys (full-screen): left/right or h/l choose the strip; up/down or k/j move its fader (PgUp/PgDn
coarse; the fader is touched while it moves and released 0.5 s after the last step); m mute,
s solo, r record, e select, i input monitor; , and . turn the V-pot; p pan half; c centre pan;
1-6 automation mode (trim latch read off write touch); [ ] bank, { } channel; g jump (prompt);
R rescan, T take over, H hello now; space play/stop (with --sim-control); : command prompt; q quit.
)";
}

}  // namespace krv::phone
