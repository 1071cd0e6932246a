// Parsing of console commands into datagrams; each command is one row of a table.
#include "ScriptCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

namespace krv::phone {
namespace {

// Upper limit for the seconds of both `wait` and `waitfor`.
constexpr double maxWaitSeconds = 3600;
// The error text in rawBytes() spells this number out, so change both together.
constexpr std::size_t maxRawBytes = 2048;

// Thrown by the argument converters below and caught in parseScriptLine(), which puts the command
// name in front of the message. Converters therefore leave the name out, and must run inside a
// row's `build` for the catch to apply.
struct BadArgument {
  std::string message;
};

using Args = std::vector<std::string>;

// Runs of spaces and tabs count as one separator, so no word is empty. There is no quoting; a
// command that wants text with spaces has to join its words again, as `waitfor` does.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Decimal, or hexadecimal with 0x; the whole word must be the number.
long long integer(const std::string& word, const char* what, long long lo, long long hi) {
  // Base 16 is chosen only by the prefix; everything else is read as decimal, so "010" is ten and
  // not octal.
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  // "0x" alone falls through to decimal parsing, which stops at the 'x' and fails.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // strtoll accepts a sign of its own, so "0x-5" would otherwise pass as -5 once the prefix is
  // skipped.
  const bool signedHex = hex && (word[2] == '-' || word[2] == '+');
  // The empty word needs its own test: strtoll stops at the terminator there, which looks like a
  // complete number. errno catches values too large for long long, and the last two tests apply
  // the caller's inclusive range, which also makes the callers' narrowing casts lossless.
  if (word.empty() || errno != 0 || *end != '\0' || signedHex || v < lo || v > hi) {
    throw BadArgument{std::string("bad ") + what + " \"" + word + "\" (" + std::to_string(lo) + ".." +
                      std::to_string(hi) + ")"};
  }
  return v;
}

double decimal(const std::string& word, const char* what, double lo, double hi) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  // strtod also reads "nan" and "inf". NaN compares false with both limits and would slip through
  // the range test, hence isfinite.
  if (word.empty() || errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
    char range[64];
    // %g prints the limits briefly, as in "0..1"; std::to_string would write six decimals.
    std::snprintf(range, sizeof range, " (%g..%g)", lo, hi);
    throw BadArgument{std::string("bad ") + what + " \"" + word + "\"" + range};
  }
  return v;
}

std::uint8_t byteArg(const std::string& w, const char* what) {
  return static_cast<std::uint8_t>(integer(w, what, 0, 255));
}
// Accepts any byte; the number is not checked against the count of strips the console shows.
std::uint8_t strip(const std::string& w) { return byteArg(w, "strip"); }
std::uint16_t index16(const std::string& w, const char* what) {
  return static_cast<std::uint16_t>(integer(w, what, 0, 65535));
}

// A word from `names` stands for its position; anything else must be a byte.
std::uint8_t namedByte(const std::string& w, const char* what, const std::vector<std::string>& names) {
  // The position in the list is the byte sent, so reordering `names` changes what goes out:
  // "bank+" gives 3, the same as typing 3. Matching is exact and case-sensitive, and numbers
  // beyond the list, such as 7, are still accepted.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (w == names[i]) return static_cast<std::uint8_t>(i);
  }
  return byteArg(w, what);
}

// HUI bank/channel ports: 0 channel back, 1 bank back, 2 channel forward, 3 bank forward.
const std::vector<std::string> bankNames{"ch-", "bank-", "ch+", "bank+"};
// HUI automation-mode switches of zone 0x18, by port.
const std::vector<std::string> autoModeNames{"trim", "latch", "read", "off", "write", "touch"};

bool onOff(const std::string& w) {
  if (w == "on" || w == "1") return true;
  if (w == "off" || w == "0") return false;
  throw BadArgument{"bad switch \"" + w + "\" (on|off)"};
}

// `from` skips leading arguments that are not indices and must not exceed a.size(), or the
// unsigned difference wraps; the rows calling this require at least one argument. Order and
// duplicates are kept, and no indices gives an empty list.
std::vector<std::uint16_t> members(const Args& a, std::size_t from) {
  if (a.size() - from > maxGroupMembers) throw BadArgument{"more than 255 members"};
  std::vector<std::uint16_t> out;
  for (std::size_t i = from; i < a.size(); ++i) out.push_back(index16(a[i], "session index"));
  return out;
}

std::vector<GroupFader> groupFaders(const Args& a) {
  if (a.size() > maxGroupMembers) throw BadArgument{"more than 255 entries"};
  std::vector<GroupFader> out;
  for (const std::string& w : a) {
    // Splits at the first colon: "5:0.5" becomes index 5 and the fader number for 0.5. An empty
    // side, as in ":0.5", is refused by the number parsers, and a second colon stays in the value,
    // where it fails as trailing text.
    const auto colon = w.find(':');
    if (colon == std::string::npos) throw BadArgument{"bad entry \"" + w + "\" (INDEX:VALUE)"};
    out.push_back(GroupFader{index16(w.substr(0, colon), "session index"),
                             faderNumber(decimal(w.substr(colon + 1), "fader value", 0, 1))});
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Words of one or two hex digits are one byte each; longer words are pairs of digits.
Bytes rawBytes(const Args& a) {
  Bytes out;
  for (const std::string& w : a) {
    // An odd length above two could be split into bytes in more than one way, so it is refused
    // rather than guessed.
    if (w.size() > 2 && w.size() % 2 != 0) throw BadArgument{"bad hex \"" + w + "\" (odd number of digits)"};
    for (std::size_t i = 0; i < w.size(); i += 2) {
      const int hi = hexDigit(w[i]);
      // -2 marks a missing second digit and -1 a bad one. "f" thus gives the single byte 15,
      // "0105" gives 1 and 5, and "0x05" is refused at the 'x'.
      const int lo = i + 1 < w.size() ? hexDigit(w[i + 1]) : -2;
      if (hi < 0 || lo == -1) throw BadArgument{"bad hex \"" + w + "\""};
      out.push_back(static_cast<std::uint8_t>(lo == -2 ? hi : hi * 16 + lo));
    }
  }
  if (out.size() > maxRawBytes) throw BadArgument{"more than 2048 bytes"};
  return out;
}

using Build = std::function<ScriptCommand(const Args&)>;

// parseScriptLine() checks the argument count against minArgs and maxArgs before calling `build`,
// so the builders index `a` without checks of their own. Lowering minArgs means revisiting the
// builder. `args` is display text for usage and help and is not parsed.
struct CommandRow {
  const char* name;
  const char* args;
  std::size_t minArgs;
  std::size_t maxArgs;
  const char* help;
  Build build;
};

// Stands for no upper limit; the group commands and `raw` still apply their own limits while
// building.
constexpr std::size_t many = std::numeric_limits<std::size_t>::max();

SendCommand send(const char* label, Bytes bytes) { return SendCommand{label, std::move(bytes)}; }

// Makes the builder for commands whose sole argument is a strip. The row must have minArgs of at
// least 1, and since the lambda keeps only the `label` pointer, the text has to outlive the table,
// as string literals do.
Build stripCommand(const char* label, CommandType type) {
  return [label, type](const Args& a) -> ScriptCommand { return send(label, encodeStripCommand(type, strip(a[0]))); };
}

// For commands that consist of their type alone; the arguments are ignored, and the row's maxArgs
// of 0 rejects any that are given.
Build bare(const char* label, CommandType type) {
  return [label, type](const Args&) -> ScriptCommand { return send(label, encodeBare(type)); };
}

const std::vector<CommandRow>& commandTable() {
  // Built on the first call and shared from then on by parsing and help, so a new row shows up in
  // both.
  static const std::vector<CommandRow> rows{
      {"hello", "", 0, 0, "hello with the console's token (type 0)",
       [](const Args&) -> ScriptCommand { return HelloCommand{}; }},
      {"fader", "STRIP VALUE", 2, 2, "fader move, VALUE 0..1 (type 1)",
       [](const Args& a) -> ScriptCommand {
         // Takes a fraction from 0 to 1 and lets faderNumber() convert it, whereas `faderraw`
         // below passes the 16-bit number through unchanged.
         return send("fader", encodeFaderMove(strip(a[0]), faderNumber(decimal(a[1], "fader value", 0, 1))));
       }},
      {"faderraw", "STRIP NUMBER", 2, 2, "fader move with the raw 16-bit number (type 1)",
       [](const Args& a) -> ScriptCommand {
         return send("faderraw", encodeFaderMove(strip(a[0]), index16(a[1], "fader number")));
       }},
      {"touch", "STRIP", 1, 1, "fader touch (type 2)", stripCommand("touch", CommandType::faderTouch)},
      {"release", "STRIP", 1, 1, "fader release (type 3)", stripCommand("release", CommandType::faderRelease)},
      {"mute", "STRIP", 1, 1, "mute press (type 4)", stripCommand("mute", CommandType::mutePress)},
      {"solo", "STRIP", 1, 1, "solo press (type 5)", stripCommand("solo", CommandType::soloPress)},
      {"rec", "STRIP", 1, 1, "record-arm press (type 6)", stripCommand("rec", CommandType::recordPress)},
      {"vpot", "STRIP DELTA", 2, 2, "V-pot turn, DELTA -128..127 (type 7)",
       [](const Args& a) -> ScriptCommand {
         // The range given to integer() is that of int8_t, so the cast keeps the value.
         return send("vpot", encodeVpotTurn(strip(a[0]), static_cast<std::int8_t>(integer(a[1], "delta", -128, 127))));
       }},
      {"panhalf", "", 0, 0, "pan-half toggle (type 8)", bare("panhalf", CommandType::panHalfToggle)},
      {"pan", "STRIP POS", 2, 2, "pan position, POS 1..11 (any byte is sent as given) (type 9)",
       [](const Args& a) -> ScriptCommand {
         return send("pan", encodePanPosition(strip(a[0]), byteArg(a[1], "pan position")));
       }},
      {"bank", "DIR", 1, 1, "bank move, DIR ch-|bank-|ch+|bank+ or 0..255 (type 10)",
       [](const Args& a) -> ScriptCommand {
         return send("bank", encodeBankMove(namedByte(a[0], "direction", bankNames)));
       }},
      {"jump", "INDEX", 1, 1, "jump to session track INDEX (type 11)",
       [](const Args& a) -> ScriptCommand {
         return send("jump", encodeJumpToTrack(index16(a[0], "session index")));
       }},
      {"rescan", "", 0, 0, "rescan the session (type 12)", bare("rescan", CommandType::rescan)},
      {"select", "STRIP", 1, 1, "select press (type 13)", stripCommand("select", CommandType::selectPress)},
      {"inputmon", "STRIP", 1, 1, "input-monitor toggle (type 14)",
       stripCommand("inputmon", CommandType::inputMonitorToggle)},
      {"automode", "STRIP MODE", 2, 2, "set automation mode, MODE trim|latch|read|off|write|touch or 0..255 (type 15)",
       [](const Args& a) -> ScriptCommand {
         return send("automode", encodeSetAutoMode(strip(a[0]), namedByte(a[1], "mode", autoModeNames)));
       }},
      {"groupauto", "MODE INDEX...", 1, many, "group automation mode (type 32)",
       [](const Args& a) -> ScriptCommand {
         // Indices are parsed before the mode, so when both are wrong the error names the index.
         // The mode alone is enough for the row, which then sends an empty member list.
         const auto m = members(a, 1);
         return send("groupauto", encodeGroupAutoMode(namedByte(a[0], "mode", autoModeNames), m));
       }},
      {"groupmute", "on|off INDEX...", 1, many, "group mute (type 33)",
       [](const Args& a) -> ScriptCommand {
         const auto m = members(a, 1);
         return send("groupmute", encodeGroupMuteSolo(CommandType::groupMute, onOff(a[0]), m));
       }},
      {"groupsolo", "on|off INDEX...", 1, many, "group solo (type 34)",
       [](const Args& a) -> ScriptCommand {
         const auto m = members(a, 1);
         return send("groupsolo", encodeGroupMuteSolo(CommandType::groupSolo, onOff(a[0]), m));
       }},
      {"groupfaders", "INDEX:VALUE...", 0, many, "group faders, VALUE 0..1 (type 35)",
       [](const Args& a) -> ScriptCommand {
         const auto entries = groupFaders(a);
         return send("groupfaders", encodeGroupFaders(entries));
       }},
      {"capture", "START COUNT", 2, 2, "visible-range capture (type 36)",
       [](const Args& a) -> ScriptCommand {
         return send("capture",
                     encodeVisibleRangeCapture(index16(a[0], "session index"), byteArg(a[1], "count")));
       }},
      {"takeover", "", 0, 0, "take-over request (type 37)", bare("takeover", CommandType::takeOver)},
      {"raw", "HEX...", 1, many, "any datagram, e.g. raw 01 05 02",
       [](const Args& a) -> ScriptCommand { return send("raw", rawBytes(a)); }},
      {"wait", "SECONDS", 1, 1, "keep receiving for SECONDS",
       [](const Args& a) -> ScriptCommand { return WaitCommand{decimal(a[0], "seconds", 0, maxWaitSeconds)}; }},
      {"waitfor", "SECONDS TEXT", 2, many, "wait for a received or link line containing TEXT, printed since the last waitfor matched (error after SECONDS)",
       [](const Args& a) -> ScriptCommand {
         std::string text = a[1];
         // Rejoins the words with single spaces, so a longer gap in the script line is not
         // preserved: text typed with three spaces between two words is searched for with one.
         for (std::size_t i = 2; i < a.size(); ++i) text += " " + a[i];
         return WaitForCommand{decimal(a[0], "seconds", 0, maxWaitSeconds), text};
       }},
      {"quit", "", 0, 0, "end the console", [](const Args&) -> ScriptCommand { return QuitCommand{}; }},
  };
  return rows;
}

std::string usage(const CommandRow& row) {
  return std::string(row.name) + (row.args[0] != '\0' ? std::string(" ") + row.args : "");
}

}  // namespace

// Returns one of three results: a command, NoCommand for a blank or comment line, or an empty
// optional with an error text. Callers must check the optional before using the command.
ParsedCommand parseScriptLine(std::string_view line) {
  const auto hash = line.find('#');
  // A '#' begins a comment only at the start of a word, so "waitfor 1 name=#1" keeps its text.
  if (hash != std::string_view::npos && (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t')) {
    // "fader 0 0.5 # half" is parsed as "fader 0 0.5 "; a line that starts with '#' becomes empty
    // and yields NoCommand.
    line = line.substr(0, hash);
  }
  Args words = splitWords(line);
  if (words.empty()) return {NoCommand{}, {}};
  const std::string name = words.front();
  // Drops the name so that a[0] in the builders is the first argument and the count limits cover
  // arguments alone.
  words.erase(words.begin());
  for (const CommandRow& row : commandTable()) {
    if (name != row.name) continue;
    // A wrong count is answered with the usage line: "fader 1" gives "fader: usage: fader STRIP
    // VALUE".
    if (words.size() < row.minArgs || words.size() > row.maxArgs) {
      return {std::nullopt, name + ": usage: " + usage(row)};
    }
    // Catches BadArgument alone; any other exception, such as a failed allocation, goes on to the
    // caller.
    try {
      return {row.build(words), {}};
    } catch (const BadArgument& bad) {
      return {std::nullopt, name + ": " + bad.message};
    }
  }
  return {std::nullopt, "unknown command \"" + name + "\""};
}

std::string scriptCommandHelp() {
  std::string out;
  for (const CommandRow& row : commandTable()) {
    std::string left = "  " + usage(row);
    // The test matters because resize() would cut a usage text longer than 30 characters; such a
    // row just pushes its help text to the right.
    if (left.size() < 30) left.resize(30, ' ');
    out += left + " " + row.help + "\n";
  }
  return out;
}

}  // namespace krv::phone
