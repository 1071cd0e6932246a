// Line wording of decoded feedback; other tools grep these lines, so the format only grows.
#include "FeedbackText.h"

#include <cstdio>

namespace krv::phone {
namespace {

// Turns a decoded message into one line of text: a kind word, then key=value fields.
// describeFeedback() visits the message with Describe, whose overloads build the line from the
// small helpers for numbers, colours and lists. Free text goes through quoted() and raw bytes
// through hexBytes(), so line breaks or quotes in a name cannot split the line or end the field
// early. Everything here is stateless, so the same message gives the same line.
std::string num(unsigned v) { return std::to_string(v); }

// The mask limits the value to six digits, which fit the buffer with the terminating zero. Leading
// zeros are kept: 0x0a0b0c gives "0a0b0c".
std::string rgb(std::uint32_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(c & 0xFFFFFF));
  return buf;
}

// Separators go between items only, and an empty list gives an empty string, so its key is still
// printed with nothing after the equals sign.
template <typename List, typename Item>
std::string joined(const List& list, Item item, const char* sep = ",") {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += sep;
    out += item(list[i]);
  }
  return out;
}

// Goes through num() because a uint8_t appended to a string directly would become a character; the
// bytes 1, 0, 2 give "1,0,2".
std::string byteValues(const std::vector<std::uint8_t>& v) {
  return joined(v, [](std::uint8_t b) { return num(b); });
}

// Brings its own leading space, so callers append it straight to the kind word.
std::string strips(std::size_t n) { return " strips=" + num(static_cast<unsigned>(n)); }

struct Describe {
  std::string operator()(const StripName& m) const { return "name strip=" + num(m.strip) + " text=" + quoted(m.text); }
  std::string operator()(const Meters& m) const {
    // One left/right pair per strip: levels 12 and 9, then 0 and 0, give "12/9,0/0".
    return "meters" + strips(m.strips.size()) + " levels=" +
           joined(m.strips, [](const MeterLevels& l) { return num(l.left) + "/" + num(l.right); });
  }
  std::string operator()(const Fader& m) const { return "fader strip=" + num(m.strip) + " value=" + num(m.value); }
  std::string operator()(const Switches& m) const {
    // Three parallel lists in strip order: the third value of mute, solo and rec belongs to strip
    // 2 in each.
    return "switches" + strips(m.strips.size()) +
           " mute=" + joined(m.strips, [](const SwitchCodes& s) { return num(s.mute); }) +
           " solo=" + joined(m.strips, [](const SwitchCodes& s) { return num(s.solo); }) +
           " rec=" + joined(m.strips, [](const SwitchCodes& s) { return num(s.record); });
  }
  std::string operator()(const Pan& m) const {
    return "pan strip=" + num(m.strip) + " side=" + num(m.side) + " pos=" + num(m.position) +
           " center=" + num(m.center);
  }
  std::string operator()(const PanMode& m) const { return "panmode right=" + num(m.right); }
  std::string operator()(const BankPosition& m) const {
    // The position is printed as received, so 65535 appears here as a number, while ConsoleState
    // turns it into an empty optional.
    return "bank pos=" + num(m.position) + " count=" + num(m.count) + " width=" + num(m.width);
  }
  std::string operator()(const Selects& m) const {
    return "selects" + strips(m.strips.size()) + " on=" + byteValues(m.strips);
  }
  std::string operator()(const FullName& m) const {
    return "fullname strip=" + num(m.strip) + " text=" + quoted(m.text);
  }
  std::string operator()(const Colours& m) const {
    return "colours" + strips(m.strips.size()) + " rgb=" + joined(m.strips, [](const Colour& c) {
             // An unknown colour still takes a place in the list; leaving it out would shift later
             // colours to the wrong strips.
             return c.known ? rgb((std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue)
                            : std::string("-");
           });
  }
  std::string operator()(const InputMonitors& m) const {
    return "inputmon" + strips(m.strips.size()) + " on=" + byteValues(m.strips);
  }
  std::string operator()(const TrackRow& m) const {
    // A dash marks a fader or colour that the row does not carry, which keeps a missing fader
    // distinct from value 0.
    return "track index=" + num(m.index) + " fader=" + (m.fader ? num(*m.fader) : "-") + " mute=" + num(m.mute) +
           " solo=" + num(m.solo) + " rec=" + num(m.record) + " colour=" + (m.colour ? rgb(*m.colour) : "-") +
           " inputmon=" + num(m.inputMonitor) + " select=" + num(m.select) + " name=" + quoted(m.name) +
           " comment=" + quoted(m.comment);
  }
  std::string operator()(const AutoModes& m) const {
    return "automodes" + strips(m.strips.size()) + " modes=" + byteValues(m.strips);
  }
  std::string operator()(const Transport& m) const {
    return "transport playing=" + num(m.playing) + " recording=" + num(m.recording);
  }
  std::string operator()(const SessionAutoModes& m) const {
    // Values count up from start: start=16 with modes=1,4 means mode 1 for track 16 and mode 4 for
    // track 17.
    return "sessautomodes start=" + num(m.start) + " count=" + num(static_cast<unsigned>(m.modes.size())) +
           " modes=" + byteValues(m.modes);
  }
  std::string operator()(const SessionPans& m) const {
    return "sesspans start=" + num(m.start) + " count=" + num(static_cast<unsigned>(m.pans.size())) + " pans=" +
           joined(m.pans, [](const SessionPan& p) {
             // Each track gives side/position/center, with commas between tracks.
             return num(p.side) + "/" + num(p.position) + "/" + num(p.center);
           });
  }
  std::string operator()(const Busy&) const { return "busy"; }
  std::string operator()(const HelloReply&) const { return "hello-reply"; }
  std::string operator()(const UnknownMessage& m) const {
    return "unknown type=" + num(m.type) + " bytes=" + hexBytes(m.bytes);
  }
  std::string operator()(const Malformed& m) const {
    // The type is the second byte, so a datagram shorter than two bytes has none and shows a dash.
    // Bytes 01 12 give type=18, as the type is decimal and the dump hexadecimal.
    const std::string type = m.bytes.size() >= 2 ? num(m.bytes[1]) : "-";
    return "malformed type=" + type + " reason=" + m.reason + " bytes=" + hexBytes(m.bytes);
  }
};

}  // namespace

std::string describeFeedback(const Feedback& message) { return std::visit(Describe{}, message); }

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative, pass the test below
    // 0x20 and be escaped. The cast lets UTF-8 text through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      // Exactly room for the backslash, the x, two digits and the terminating zero; a line feed
      // becomes \x0a.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    // High half first, so each byte gives two digits: 0x3f becomes "3f" and 0x05 keeps its zero.
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace krv::phone
