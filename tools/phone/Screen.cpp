// Layout of the full-screen view: header, one row per visible strip, the session table, recent events.
#include "Screen.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace krv::phone {
namespace {

// Cut to `cols` characters, counting UTF-8 lead bytes only.
std::string fit(const std::string& s, int cols) {
  // The test comes before the append: once `cols` characters are in, the next lead byte ends the
  // loop, while continuation bytes still pass, so the last kept character stays whole. With cols =
  // 1, a two-byte letter followed by "x" yields both bytes of the letter and drops the "x".
  std::string out;
  int seen = 0;
  for (const char ch : s) {
    const bool lead = (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    if (lead && seen == cols) break;
    if (lead) ++seen;
    out += ch;
  }
  return out;
}

// Width is counted in characters, as in fit(), so a multi-byte name fills the same number of
// positions as a plain one. Too long is cut, too short gets trailing spaces: "Vox" padded to 4
// becomes "Vox ", "Guitar" becomes "Guit".
std::string pad(std::string s, std::size_t width) {
  std::size_t chars = 0;
  for (const char ch : s) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  if (chars > width) return fit(s, static_cast<int>(width));
  s.append(width - chars, ' ');
  return s;
}

// Names, comments and event text may carry control bytes; an escape or newline among them would
// move the cursor and break the frame. Each becomes one '?', so the length is unchanged, and bytes
// from 0x80 up pass so UTF-8 survives.
std::string printable(const std::string& s) {
  std::string out;
  for (const char ch : s) out += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ? '?' : ch;
  return out;
}

// Multiplies before dividing to keep the fraction: value 50 of 100 at width 12 gives 600 / 100 = 6
// cells. Clamping to `full` keeps `filled` within `width`, without which the second count would go
// negative; a zero `full` gives an empty bar instead of a division by zero.
std::string bar(unsigned value, unsigned full, int width) {
  const int filled = full == 0 ? 0 : static_cast<int>(std::min(value, full) * static_cast<unsigned>(width) / full);
  return std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '-');
}

// Six cells for levels 0..12, rounded up: the faintest signal still lights a cell.
std::string meterBar(unsigned level) {
  // Adding full - 1 before the division rounds up: level 1 gives (6 + 11) / 12 = 1 cell, level 3
  // gives 29 / 12 = 2, level 0 gives 11 / 12 = 0.
  constexpr unsigned full = 12, cells = 6;
  const unsigned lit = (std::min(level, full) * cells + full - 1) / full;
  return std::string(lit, '#') + std::string(cells - lit, '-');
}

// `on` must be an upper-case letter, since the blinking form is found by its offset from 'A'. Code
// 0 shows a dot and any code other than 0 and 2 counts as steadily lit.
char led(std::uint8_t code, char on) {
  if (code == 2) return static_cast<char>(on - 'A' + 'a');  // blinking: lower case
  return code ? on : '.';
}

// An unknown colour gives six dashes, as wide as six hex digits, so the columns to the right stay
// aligned.
std::string rgbText(const std::optional<std::uint32_t>& c) {
  if (!c) return "------";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(*c));
  return buf;
}

// Two cells wide with or without a colour. The reset at the end keeps the background from spilling
// into the rest of the row.
std::string swatch(const std::optional<std::uint32_t>& c) {
  if (!c) return "  ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[48;2;%u;%u;%um  \x1b[0m", (*c >> 16) & 0xFF, (*c >> 8) & 0xFF, *c & 0xFF);
  return buf;
}

// Capping the position at 99 holds the text to three characters, which the columns after it in
// stripRow() depend on.
std::string ring(const PanRing& p) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%2u%c", std::min<unsigned>(p.position, 99), p.center ? 'c' : ' ');
  return buf;
}

std::string header(const ConsoleState& s, const ViewState& v, double now) {
  char buf[256];
  const LinkState link = s.linkState(now);
  // A negative lastReceived means nothing has arrived yet; the age then reads 0.0 next to a count
  // of received datagrams.
  const double ago = s.lastReceived < 0 ? 0 : now - s.lastReceived;
  std::snprintf(buf, sizeof buf, "Korvane phone  %s  token 0x%016llx  link %s  rx %zu (%.1f s ago)%s",
                v.target.c_str(), static_cast<unsigned long long>(v.token), linkStateName(link), s.received, ago,
                link == LinkState::busy ? "  BUSY: another phone owns the receiver (T takes over)" : "");
  std::string out = buf;
  // Appended to the string rather than formatted into `buf`, so the reason's length is not bound
  // by the buffer; renderScreen() cuts the whole line to the screen.
  if (link == LinkState::unreachable) out += "  (" + s.unreachableReason + ")";
  return out;
}

std::string bankLine(const ConsoleState& s) {
  char buf[200];
  // Recording is tested first, so it wins when both flags are set.
  const char* transport = s.recording ? "RECORDING" : (s.playing ? "playing" : "stopped");
  if (s.bankPosition) {
    // bankPosition counts from 0 and the text from 1: position 8 with width 8 reads "tracks 9-16".
    std::snprintf(buf, sizeof buf, "bank: tracks %u-%zu of %u (width %zu)   pan half: %s   transport: %s",
                  *s.bankPosition + 1u, *s.bankPosition + s.width, s.trackCount, s.width,
                  s.panRight ? "right" : "left", transport);
  } else {
    std::snprintf(buf, sizeof buf, "bank: position unknown, %u tracks (width %zu)   pan half: %s   transport: %s",
                  s.trackCount, s.width, s.panRight ? "right" : "left", transport);
  }
  return buf;
}

std::string stripRow(const ConsoleState& s, const ViewState& v, std::size_t i, int cols) {
  const StripView& st = s.strips[i];
  char num[64];
  std::snprintf(num, sizeof num, "%s%2zu ", i == v.cursor ? ">" : " ", i);
  char fader[40];
  std::snprintf(fader, sizeof fader, "[%s] %5u ", bar(st.fader, faderMax, 12).c_str(), st.fader);
  std::string line = std::string(num) + pad(printable(st.name), 4) + " " + pad(printable(st.fullName), 20) + " " +
                     rgbText(st.colour) + " ";
  line += fader;
  // Mute, solo and record go through led() because they can blink; select and input monitor are
  // plain flags with two looks.
  line += {led(st.mute, 'M'), ' ', led(st.solo, 'S'), ' ', led(st.record, 'R'), ' ', st.select ? 'E' : '.', ' ',
           st.inputMonitor ? 'I' : '.', ' '};
  line += "L" + ring(st.pan[0]) + " R" + ring(st.pan[1]) + " " + pad(autoModeName(st.autoMode), 11);
  line += meterBar(st.meter.left) + " " + meterBar(st.meter.right);
  // The colour swatch goes after the hex text so cutting the line never splits an escape.
  const std::string cut = fit(line, cols - 3);
  const std::size_t swatchAt = std::string(num).size() + 4 + 1 + 20 + 1 + 6;
  if (cut.size() < swatchAt) return cut;
  return cut.substr(0, swatchAt) + swatch(st.colour) + cut.substr(swatchAt);
}

std::string trackRow(std::uint16_t index, const SessionTrack& t, bool visible) {
  char buf[128];
  // The row, the automation mode and the pan are separate optionals, so a track may have a mode or
  // pan before its row is known. Missing parts get placeholders of the same width to hold the
  // columns.
  const TrackRow* r = t.row ? &*t.row : nullptr;
  std::snprintf(buf, sizeof buf, "%s%5u ", visible ? "*" : " ", index);
  std::string line = buf;
  line += pad(r ? printable(r->name) : "", 24) + " ";
  // The temporary string from to_string lives until the snprintf call is over, so its c_str() is
  // valid there; it must not be stored for later use.
  std::snprintf(buf, sizeof buf, "%5s ", r && r->fader ? std::to_string(*r->fader).c_str() : "-");
  line += buf;
  if (r) line += {led(r->mute, 'M'), ' ', led(r->solo, 'S'), ' ', led(r->record, 'R'), ' ', r->select ? 'E' : '.',
                  ' ', r->inputMonitor ? 'I' : '.', ' '};
  else line += ". . . . . ";
  line += (r ? rgbText(r->colour) : std::string("------")) + " ";
  line += pad(t.autoMode ? autoModeName(*t.autoMode) : "-", 11);
  if (t.pan) {
    std::snprintf(buf, sizeof buf, "%s%2u%s", t.pan->side ? "R" : "L", t.pan->position, t.pan->center ? "c" : "");
    line += buf;
  }
  // Last on the line because its length varies; renderScreen() trims what does not fit.
  if (r && !r->comment.empty()) line += "  // " + printable(r->comment);
  return line;
}

// Rows of the session table around the bank, so the visible tracks stay in view.
std::vector<std::string> sessionRows(const ConsoleState& s, std::size_t room) {
  std::vector<std::string> rows;
  if (room == 0 || s.session.empty()) return rows;
  const std::uint16_t first = s.bankPosition.value_or(0);
  // Starts up to two tracks before the bank for context. The test keeps the subtraction from
  // wrapping below zero for positions 0 to 2.
  auto it = s.session.lower_bound(first > 2 ? static_cast<std::uint16_t>(first - 2) : 0);
  // Too few rows from there to the end would leave part of the table empty, so the window is moved
  // back to end at the last row. With tracks 0..19, bank 16 and room 10, the start at 14 leaves 6
  // rows, so it moves to 10.
  if (std::distance(it, s.session.end()) < static_cast<std::ptrdiff_t>(room)) {
    it = s.session.end();
    for (std::size_t n = 0; n < room && it != s.session.begin(); ++n) --it;
  }
  for (; it != s.session.end() && rows.size() < room; ++it) {
    const bool visible = s.bankPosition && it->first >= *s.bankPosition && it->first < *s.bankPosition + s.width;
    rows.push_back(trackRow(it->first, it->second, visible));
  }
  return rows;
}

}  // namespace

std::string renderScreen(const ConsoleState& state, const ViewState& view, double now, int rows, int cols) {
  rows = std::max(rows, 8);
  cols = std::max(cols, 40);
  std::vector<std::string> lines;
  lines.push_back(fit(header(state, view, now), cols));
  lines.push_back(fit(bankLine(state), cols));
  lines.push_back(fit("  #  name full name            colour   fader               M S R E I  pan L pan R "
                      "auto        meter L/R",
                      cols));
  // Not passed through fit() here: stripRow() already cuts to width, and fit() would count the
  // bytes of the colour escape as visible characters.
  for (std::size_t i = 0; i < state.width; ++i) lines.push_back(stripRow(state, view, i, cols));
  // The session table takes what it needs while at least five event lines stay; events get the rest.
  const std::size_t minEvents = 5;
  const std::size_t total = static_cast<std::size_t>(rows);
  const std::size_t fixed = lines.size() + 3;  // table title, blank line, prompt
  // With 24 rows and 8 strips, `lines` holds 11, `fixed` is 14 and the table may take 24 - 14 - 5
  // = 5. The comparison guards the unsigned subtraction on small screens, where the table gets
  // nothing.
  const std::size_t spare = total > fixed + minEvents ? total - fixed - minEvents : 0;
  const std::size_t tableRoom = std::min(spare, state.session.size());
  lines.push_back(fit("session (" + std::to_string(state.session.size()) + " rows known; * visible):", cols));
  for (const std::string& r : sessionRows(state, tableRoom)) lines.push_back(fit(r, cols));
  lines.push_back("");
  const std::size_t eventRoom = total > lines.size() + 1 ? total - lines.size() - 1 : 0;
  const std::size_t shown = std::min(eventRoom, view.events.size());
  // Events are stored newest last, so starting `shown` from the end drops the oldest ones.
  for (std::size_t i = view.events.size() - shown; i < view.events.size(); ++i) {
    lines.push_back(fit(printable(view.events[i]), cols));
  }
  while (lines.size() + 1 < static_cast<std::size_t>(rows)) lines.push_back("");
  // On a screen too short for the strips this cuts rows from the bottom, leaving the last row for
  // the prompt or key help.
  lines.resize(static_cast<std::size_t>(rows) - 1);
  lines.push_back(view.promptOpen ? fit(":" + view.prompt, cols)
                                  : fit("q quit  : command  arrows strip/fader  m s r e i  , . vpot  p pan half  [ ] bank  space play/stop  (all keys: --help)", cols));
  std::string out = "\x1b[H";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each row erases what the previous frame left to its right, so no full clear is needed. The
    // last row gets no line break, which would scroll the screen.
    out += lines[i] + "\x1b[K";
    if (i + 1 < lines.size()) out += "\r\n";
  }
  return out;
}

}  // namespace krv::phone
