// What the phone would show, rebuilt from the feedback it receives; time comes in as `now` (seconds).
#pragma once

#include "PhoneCodec.h"

#include <array>
#include <map>
#include <optional>
#include <string>

namespace krv::phone {

inline constexpr std::size_t maxStrips = 16;
// Without any datagram for this long the link counts as lost (the receiver's own phone liveness is 5 s).
inline constexpr double linkTimeout = 5.0;

enum class LinkState { waiting, connected, busy, lost, unreachable };
const char* linkStateName(LinkState state);

struct PanRing {
  std::uint8_t position = 0;
  std::uint8_t center = 0;
};

struct StripView {
  std::string name;  // the four display bytes
  std::string fullName;
  std::optional<std::uint32_t> colour;
  std::uint16_t fader = 0;
  std::uint8_t mute = 0;  // 2 = blinking
  std::uint8_t solo = 0;
  std::uint8_t record = 0;  // 2 = blinking
  std::uint8_t select = 0;
  std::uint8_t inputMonitor = 0;
  std::uint8_t autoMode = 0;
  std::array<PanRing, 2> pan{};  // by side: 0 left, 1 right
  MeterLevels meter{};
};

struct SessionTrack {
  std::optional<TrackRow> row;
  std::optional<std::uint8_t> autoMode;
  std::optional<SessionPan> pan;
};

struct ConsoleState {
  std::array<StripView, maxStrips> strips{};
  std::size_t width = 8;
  std::optional<std::uint16_t> bankPosition;  // none while the receiver does not know it
  std::uint16_t trackCount = 0;
  bool panRight = false;
  bool playing = false;
  bool recording = false;
  std::map<std::uint16_t, SessionTrack> session;

  double lastReceived = -1;  // < 0: nothing yet
  double lastBusy = -1;
  double lastOwned = -1;  // latest datagram other than busy
  double lastUnreachable = -1;
  std::string unreachableReason;
  std::size_t received = 0;
  std::size_t malformed = 0;

  void apply(const Feedback& message, double now);
  void noteUnreachable(double now, std::string reason);
  LinkState linkState(double now) const;
};

// Name of an automation-mode code: "read", "trim+touch", "unknown" for 0, 6, 7.
std::string autoModeName(std::uint8_t code);

}  // namespace krv::phone
