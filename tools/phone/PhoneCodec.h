// The phone link's datagrams: commands the phone sends, feedback it receives. Pure bytes in, values out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace krv::phone {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t frameMarker = 1;
inline constexpr std::uint16_t defaultPort = 52700;
inline constexpr std::uint16_t faderMax = 16383;
// Counts travel in one byte, so a group command carries at most this many members.
inline constexpr std::size_t maxGroupMembers = 255;

// Message types the phone sends.
enum class CommandType : std::uint8_t {
  hello = 0,
  faderMove = 1,
  faderTouch = 2,
  faderRelease = 3,
  mutePress = 4,
  soloPress = 5,
  recordPress = 6,
  vpotTurn = 7,
  panHalfToggle = 8,
  panPosition = 9,
  bankMove = 10,
  jumpToTrack = 11,
  rescan = 12,
  selectPress = 13,
  inputMonitorToggle = 14,
  setAutoMode = 15,
  groupAutoMode = 32,
  groupMute = 33,
  groupSolo = 34,
  groupFaders = 35,
  visibleRangeCapture = 36,
  takeOver = 37,
};

// Message types the receiver sends.
enum class FeedbackType : std::uint8_t {
  stripName = 16,
  meters = 17,
  fader = 18,
  switches = 19,
  pan = 20,
  panMode = 21,
  bankPosition = 22,
  selects = 23,
  fullName = 24,
  colours = 25,
  inputMonitor = 26,
  trackRow = 27,
  autoModes = 28,
  transport = 29,
  sessionAutoModes = 30,
  sessionPans = 31,
  busy = 125,
  helloReply = 127,
};

// 0..1 to the 14-bit wire number: clamped, then truncated toward zero (0.5 gives 8191).
std::uint16_t faderNumber(double fraction);

// --- commands ---------------------------------------------------------------------------------

struct GroupFader {
  std::uint16_t index = 0;
  std::uint16_t value = 0;
};

Bytes encodeHello(std::uint64_t token);
// Types without payload: pan-half toggle, rescan, take-over request.
Bytes encodeBare(CommandType type);
// Types whose payload is one strip byte: touch, release, mute, solo, record, select, input monitor.
Bytes encodeStripCommand(CommandType type, std::uint8_t strip);
Bytes encodeFaderMove(std::uint8_t strip, std::uint16_t value);
Bytes encodeVpotTurn(std::uint8_t strip, std::int8_t delta);
Bytes encodePanPosition(std::uint8_t strip, std::uint8_t position);
Bytes encodeBankMove(std::uint8_t direction);
Bytes encodeJumpToTrack(std::uint16_t index);
Bytes encodeSetAutoMode(std::uint8_t strip, std::uint8_t modeSwitch);
// Members beyond maxGroupMembers are not sent.
Bytes encodeGroupAutoMode(std::uint8_t modeSwitch, std::span<const std::uint16_t> members);
Bytes encodeGroupMuteSolo(CommandType type, bool enable, std::span<const std::uint16_t> members);
Bytes encodeGroupFaders(std::span<const GroupFader> entries);
Bytes encodeVisibleRangeCapture(std::uint16_t start, std::uint8_t count);

// --- feedback ---------------------------------------------------------------------------------

// Flags and codes stay the raw bytes the receiver sent, so a mute code 2 (blinking) or a stray 7 shows.
struct StripName {
  std::uint8_t strip = 0;
  std::string text;  // exactly the four bytes
};
struct MeterLevels {
  std::uint8_t left = 0;
  std::uint8_t right = 0;
};
struct Meters {
  std::vector<MeterLevels> strips;
};
struct Fader {
  std::uint8_t strip = 0;
  std::uint16_t value = 0;
};
struct SwitchCodes {
  std::uint8_t mute = 0;
  std::uint8_t solo = 0;
  std::uint8_t record = 0;
};
struct Switches {
  std::vector<SwitchCodes> strips;
};
struct Pan {
  std::uint8_t strip = 0;
  std::uint8_t side = 0;
  std::uint8_t position = 0;
  std::uint8_t center = 0;
};
struct PanMode {
  std::uint8_t right = 0;
};
struct BankPosition {
  std::uint16_t position = 0;  // 65535 while the receiver does not know it
  std::uint16_t count = 0;
  std::uint8_t width = 0;
};
struct Selects {
  std::vector<std::uint8_t> strips;
};
struct FullName {
  std::uint8_t strip = 0;
  std::string text;
};
struct Colour {
  std::uint8_t known = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
struct Colours {
  std::vector<Colour> strips;
};
struct InputMonitors {
  std::vector<std::uint8_t> strips;
};
struct TrackRow {
  std::uint16_t index = 0;
  std::optional<std::uint16_t> fader;
  std::uint8_t mute = 0;
  std::uint8_t solo = 0;
  std::uint8_t record = 0;
  std::optional<std::uint32_t> colour;  // 0xRRGGBB
  std::uint8_t inputMonitor = 0;
  std::uint8_t select = 0;
  std::string name;
  std::string comment;
};
struct AutoModes {
  std::vector<std::uint8_t> strips;
};
struct Transport {
  std::uint8_t playing = 0;
  std::uint8_t recording = 0;
};
struct SessionAutoModes {
  std::uint16_t start = 0;
  std::vector<std::uint8_t> modes;
};
struct SessionPan {
  std::uint8_t side = 0;
  std::uint8_t position = 0;
  std::uint8_t center = 0;
};
struct SessionPans {
  std::uint16_t start = 0;
  std::vector<SessionPan> pans;
};
struct Busy {};
struct HelloReply {};
struct UnknownMessage {
  std::uint8_t type = 0;
  Bytes bytes;
};
struct Malformed {
  std::string reason;  // "short", "marker" or "length"
  Bytes bytes;
};

using Feedback = std::variant<StripName, Meters, Fader, Switches, Pan, PanMode, BankPosition, Selects, FullName,
                              Colours, InputMonitors, TrackRow, AutoModes, Transport, SessionAutoModes, SessionPans,
                              Busy, HelloReply, UnknownMessage, Malformed>;

// Every datagram decodes to something; lengths must match the type exactly, else Malformed.
Feedback decodeFeedback(std::span<const std::uint8_t> bytes);

}  // namespace krv::phone
