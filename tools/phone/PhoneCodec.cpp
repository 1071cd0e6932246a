// Byte layouts of the phone link, both directions.
#include "PhoneCodec.h"

#include <algorithm>
#include <cmath>

namespace krv::phone {
namespace {

// Starts every command with the marker and the type. Feedback has the same two-byte head, which is
// why payload offsets in the decoders begin at 2.
Bytes frame(CommandType type) { return Bytes{frameMarker, static_cast<std::uint8_t>(type)}; }

// High byte first, matching get16: 16383 (0x3FFF) goes out as 3F FF.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The count byte comes from the clamped n, so it agrees with the entries that follow: 300 members
// are sent as FF and the first 255.
void putMembers(Bytes& out, std::span<const std::uint16_t> members) {
  const std::size_t n = std::min(members.size(), maxGroupMembers);
  out.push_back(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) put16(out, members[i]);
}

// Does no bounds check; callers test the datagram's length before reading.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

Malformed malformed(const char* reason, std::span<const std::uint8_t> b) {
  return Malformed{reason, Bytes(b.begin(), b.end())};
}

// Per-strip lists: the payload is a whole number of fixed-size entries.
template <typename Entry, typename Make>
std::optional<std::vector<Entry>> entries(std::span<const std::uint8_t> b, std::size_t unit, Make make) {
  // Cannot wrap below zero, because decodeFeedback has already refused anything under two bytes.
  // An empty payload gives an empty list, not an error. With unit 3, 11 bytes hold three entries,
  // while 12 bytes leave a remainder and are refused.
  const std::size_t payload = b.size() - 2;
  if (payload % unit != 0) return std::nullopt;
  std::vector<Entry> out;
  for (std::size_t at = 2; at < b.size(); at += unit) out.push_back(make(b.subspan(at, unit)));
  return out;
}

std::vector<std::uint8_t> byteList(std::span<const std::uint8_t> b, std::size_t from) {
  return std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
}

// Copies by length, so zero bytes inside the text are kept.
std::string text(std::span<const std::uint8_t> b, std::size_t from, std::size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The row has two texts, each behind its own length byte, so the checks must run in this order:
// each one proves that the next length byte can be read. For a name of 5 and a comment of 3, the
// comment's length is at b[22], its text starts at b[23], and the datagram must be exactly 26
// bytes.
Feedback decodeTrackRow(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return malformed("length", b);
  const std::size_t n = b[16];
  if (b.size() < 18 + n) return malformed("length", b);
  const std::size_t m = b[17 + n];
  if (b.size() != 18 + n + m) return malformed("length", b);
  TrackRow row;
  row.index = get16(b, 2);
  // The flag at b[4] only says whether the value counts; bytes 5 and 6 are there either way, so
  // later offsets do not shift. The colour flag at b[10] works the same way.
  if (b[4] != 0) row.fader = get16(b, 5);
  row.mute = b[7];
  row.solo = b[8];
  row.record = b[9];
  if (b[10] != 0) row.colour = (std::uint32_t{b[11]} << 16) | (std::uint32_t{b[12]} << 8) | b[13];
  row.inputMonitor = b[14];
  row.select = b[15];
  row.name = text(b, 17, n);
  row.comment = text(b, 18 + n, m);
  return row;
}

// unit is both the entry size and the choice of result: 1 gives modes, anything else is read as
// three-byte pans. b[4] is the entry count, so three pans need 5 + 3 * 3 = 14 bytes.
Feedback decodeSessionChunk(std::span<const std::uint8_t> b, std::size_t unit) {
  if (b.size() < 5 || b.size() != 5 + unit * b[4]) return malformed("length", b);
  const std::uint16_t start = get16(b, 2);
  if (unit == 1) return SessionAutoModes{start, byteList(b, 5)};
  SessionPans pans{start, {}};
  for (std::size_t at = 5; at < b.size(); at += 3) pans.pans.push_back(SessionPan{b[at], b[at + 1], b[at + 2]});
  return pans;
}

template <typename List, typename Entry, typename Make>
Feedback decodeList(std::span<const std::uint8_t> b, std::size_t unit, Make make) {
  auto list = entries<Entry>(b, unit, make);
  if (!list) return malformed("length", b);
  return List{std::move(*list)};
}

// Fixed-length messages: the exact length or Malformed.
Feedback decodeFixed(std::span<const std::uint8_t> b, FeedbackType type) {
  // A case whose length is wrong breaks out of the switch to the malformed result at the end.
  auto need = [&](std::size_t len) { return b.size() == len; };
  switch (type) {
    case FeedbackType::stripName:
      if (!need(7)) break;
      return StripName{b[2], text(b, 3, 4)};
    case FeedbackType::fader:
      if (!need(5)) break;
      return Fader{b[2], get16(b, 3)};
    case FeedbackType::pan:
      if (!need(6)) break;
      return Pan{b[2], b[3], b[4], b[5]};
    case FeedbackType::panMode:
      if (!need(3)) break;
      return PanMode{b[2]};
    case FeedbackType::bankPosition:
      if (!need(7)) break;
      return BankPosition{get16(b, 2), get16(b, 4), b[6]};
    case FeedbackType::transport:
      if (!need(4)) break;
      return Transport{b[2], b[3]};
    case FeedbackType::busy:
      if (!need(2)) break;
      return Busy{};
    case FeedbackType::helloReply:
      if (!need(2)) break;
      return HelloReply{};
    default:
      // A type named in neither this switch nor the one in decodeFeedback lands here with its
      // bytes intact, so it can still be shown.
      return UnknownMessage{b[1], Bytes(b.begin(), b.end())};
  }
  return malformed("length", b);
}

}  // namespace

std::uint16_t faderNumber(double fraction) {
  if (!(fraction > 0.0)) return 0;  // also NaN
  // Returns before the multiplication, so infinity and large values never reach the cast, which is
  // undefined when the number does not fit. Below 1, 0.25 gives 4095.75 and is sent as 4095.
  if (fraction >= 1.0) return faderMax;
  return static_cast<std::uint16_t>(std::trunc(fraction * faderMax));
}

Bytes encodeHello(std::uint64_t token) {
  Bytes out = frame(CommandType::hello);
  // Most significant byte first; the cast keeps the low eight bits of each shift. shift must be
  // signed, as the loop ends when it reaches -8.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(token >> shift));
  return out;
}

Bytes encodeBare(CommandType type) { return frame(type); }

Bytes encodeStripCommand(CommandType type, std::uint8_t strip) {
  Bytes out = frame(type);
  out.push_back(strip);
  return out;
}

Bytes encodeFaderMove(std::uint8_t strip, std::uint16_t value) {
  Bytes out = encodeStripCommand(CommandType::faderMove, strip);
  put16(out, value);
  return out;
}

Bytes encodeVpotTurn(std::uint8_t strip, std::int8_t delta) {
  Bytes out = encodeStripCommand(CommandType::vpotTurn, strip);
  // A negative turn travels as two's complement, so -1 is sent as FF.
  out.push_back(static_cast<std::uint8_t>(delta));
  return out;
}

Bytes encodePanPosition(std::uint8_t strip, std::uint8_t position) {
  Bytes out = encodeStripCommand(CommandType::panPosition, strip);
  out.push_back(position);
  return out;
}

Bytes encodeBankMove(std::uint8_t direction) {
  Bytes out = frame(CommandType::bankMove);
  out.push_back(direction);
  return out;
}

Bytes encodeJumpToTrack(std::uint16_t index) {
  Bytes out = frame(CommandType::jumpToTrack);
  put16(out, index);
  return out;
}

Bytes encodeSetAutoMode(std::uint8_t strip, std::uint8_t modeSwitch) {
  Bytes out = encodeStripCommand(CommandType::setAutoMode, strip);
  out.push_back(modeSwitch);
  return out;
}

Bytes encodeGroupAutoMode(std::uint8_t modeSwitch, std::span<const std::uint16_t> members) {
  Bytes out = frame(CommandType::groupAutoMode);
  out.push_back(modeSwitch);
  putMembers(out, members);
  return out;
}

Bytes encodeGroupMuteSolo(CommandType type, bool enable, std::span<const std::uint16_t> members) {
  Bytes out = frame(type);
  out.push_back(enable ? 1 : 0);
  putMembers(out, members);
  return out;
}

// Each entry takes four bytes after the count, so a full group of 255 makes a datagram of 3 + 4 *
// 255 = 1023 bytes.
Bytes encodeGroupFaders(std::span<const GroupFader> entries) {
  Bytes out = frame(CommandType::groupFaders);
  const std::size_t n = std::min(entries.size(), maxGroupMembers);
  out.push_back(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    put16(out, entries[i].index);
    put16(out, entries[i].value);
  }
  return out;
}

Bytes encodeVisibleRangeCapture(std::uint16_t start, std::uint8_t count) {
  Bytes out = frame(CommandType::visibleRangeCapture);
  put16(out, start);
  out.push_back(count);
  return out;
}

// Checks the size, then the marker, then the type, so that b[0] and b[1] exist before they are
// read. The cast is valid for unlisted bytes too, since the enum has a fixed underlying type; they
// go to the default case.
Feedback decodeFeedback(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return malformed("short", b);
  if (b[0] != frameMarker) return malformed("marker", b);
  const auto type = static_cast<FeedbackType>(b[1]);
  switch (type) {
    case FeedbackType::meters:
      return decodeList<Meters, MeterLevels>(b, 2, [](auto e) { return MeterLevels{e[0], e[1]}; });
    case FeedbackType::switches:
      return decodeList<Switches, SwitchCodes>(b, 3, [](auto e) { return SwitchCodes{e[0], e[1], e[2]}; });
    case FeedbackType::selects:
      // One byte per strip means that no length can be wrong; a bare two-byte head gives an empty
      // list.
      return Selects{byteList(b, 2)};
    case FeedbackType::colours:
      return decodeList<Colours, Colour>(b, 4, [](auto e) { return Colour{e[0], e[1], e[2], e[3]}; });
    case FeedbackType::inputMonitor:
      return InputMonitors{byteList(b, 2)};
    case FeedbackType::autoModes:
      return AutoModes{byteList(b, 2)};
    case FeedbackType::fullName:
      // The first test guards b[3], which the second one reads. The sum is done in unsigned int,
      // so a name of 255 bytes gives 259 and does not wrap.
      if (b.size() < 4 || b.size() != 4u + b[3]) return malformed("length", b);
      return FullName{b[2], text(b, 4, b[3])};
    case FeedbackType::trackRow:
      return decodeTrackRow(b);
    case FeedbackType::sessionAutoModes:
      return decodeSessionChunk(b, 1);
    case FeedbackType::sessionPans:
      return decodeSessionChunk(b, 3);
    default:
      return decodeFixed(b, type);
  }
}

}  // namespace krv::phone
