// Folding feedback into the console's picture of the receiver.
#include "ConsoleState.h"

#include <algorithm>

namespace krv::phone {
namespace {

// Folds each decoded datagram into one ConsoleState and derives the link status from time stamps
// instead of storing it. apply() stamps the arrival, then visits the message with Apply, whose
// overloads overwrite just the fields their message carries. noteUnreachable() keeps its own
// stamp, and linkState() compares the stamps with the caller's `now`, so every `now` must come
// from the same clock.
constexpr std::uint16_t unknownBankPosition = 65535;

struct Apply {
  ConsoleState& s;

  // Indices from maxStrips (16) up give nullptr, and the callers then drop the message.
  StripView* strip(std::uint8_t i) const { return i < maxStrips ? &s.strips[i] : nullptr; }

  // Per-strip lists fill strips from 0; entries past what the console shows are dropped.
  template <typename List, typename Set>
  void perStrip(const List& list, Set set) const {
    const std::size_t n = std::min(list.size(), maxStrips);
    for (std::size_t i = 0; i < n; ++i) set(s.strips[i], list[i]);
  }

  void operator()(const StripName& m) const {
    if (auto* v = strip(m.strip)) v->name = m.text;
  }
  void operator()(const Meters& m) const {
    perStrip(m.strips, [](StripView& v, const MeterLevels& l) { v.meter = l; });
  }
  void operator()(const Fader& m) const {
    if (auto* v = strip(m.strip)) v->fader = m.value;
  }
  void operator()(const Switches& m) const {
    perStrip(m.strips, [](StripView& v, const SwitchCodes& c) {
      v.mute = c.mute;
      v.solo = c.solo;
      v.record = c.record;
    });
  }
  void operator()(const Pan& m) const {
    // The side indexes a two-element array, so a value of 2 or more must be dropped here.
    if (auto* v = strip(m.strip); v && m.side < 2) v->pan[m.side] = PanRing{m.position, m.center};
  }
  void operator()(const PanMode& m) const { s.panRight = m.right != 0; }
  void operator()(const BankPosition& m) const {
    s.bankPosition = m.position == unknownBankPosition ? std::nullopt : std::optional<std::uint16_t>(m.position);
    s.trackCount = m.count;
    // A width of 0 keeps the previous one, and 20 is cut to 16 so that it stays within `strips`.
    if (m.width > 0) s.width = std::min<std::size_t>(m.width, maxStrips);
  }
  void operator()(const Selects& m) const {
    perStrip(m.strips, [](StripView& v, std::uint8_t on) { v.select = on; });
  }
  void operator()(const FullName& m) const {
    if (auto* v = strip(m.strip)) v->fullName = m.text;
  }
  void operator()(const Colours& m) const {
    perStrip(m.strips, [](StripView& v, const Colour& c) {
      // Packs to 0xRRGGBB: red 0x12, green 0x34, blue 0x56 give 0x123456. An unknown colour clears
      // the earlier one.
      v.colour = c.known ? std::optional<std::uint32_t>((std::uint32_t{c.red} << 16) | (c.green << 8) | c.blue)
                         : std::nullopt;
    });
  }
  void operator()(const InputMonitors& m) const {
    perStrip(m.strips, [](StripView& v, std::uint8_t on) { v.inputMonitor = on; });
  }
  // Replaces the row alone; the automation mode and pan of the same track arrive in other messages
  // and stay.
  void operator()(const TrackRow& m) const { s.session[m.index].row = m; }
  void operator()(const AutoModes& m) const {
    perStrip(m.strips, [](StripView& v, std::uint8_t code) { v.autoMode = code; });
  }
  void operator()(const Transport& m) const {
    s.playing = m.playing != 0;
    s.recording = m.recording != 0;
  }
  void operator()(const SessionAutoModes& m) const {
    // The sum is computed in size_t and so does not wrap at 16 bits: start 65534 with three modes
    // fills 65534 and 65535, then stops instead of overwriting track 0.
    for (std::size_t i = 0; i < m.modes.size() && m.start + i <= 0xFFFF; ++i) {
      s.session[static_cast<std::uint16_t>(m.start + i)].autoMode = m.modes[i];
    }
  }
  void operator()(const SessionPans& m) const {
    for (std::size_t i = 0; i < m.pans.size() && m.start + i <= 0xFFFF; ++i) {
      s.session[static_cast<std::uint16_t>(m.start + i)].pan = m.pans[i];
    }
  }
  // Nothing to fold in: apply() has already stamped the arrival, which is what linkState() reads.
  void operator()(const Busy&) const {}
  void operator()(const HelloReply&) const {}
  void operator()(const UnknownMessage&) const {}
  void operator()(const Malformed&) const { ++s.malformed; }
};

}  // namespace

const char* linkStateName(LinkState state) {
  switch (state) {
    case LinkState::waiting: return "waiting";
    case LinkState::connected: return "connected";
    case LinkState::busy: return "busy";
    case LinkState::lost: return "lost";
    case LinkState::unreachable: return "unreachable";
  }
  return "?";
}

void ConsoleState::apply(const Feedback& message, double now) {
  ++received;
  lastReceived = now;
  if (std::holds_alternative<Busy>(message)) {
    lastBusy = now;
  } else {
    lastOwned = now;
  }
  std::visit(Apply{*this}, message);
}

void ConsoleState::noteUnreachable(double now, std::string reason) {
  lastUnreachable = now;
  unreachableReason = std::move(reason);
}

LinkState ConsoleState::linkState(double now) const {
  // The first test matters because both stamps start at -1 and would compare as equal. A datagram
  // with a later stamp than the report ends this state; on a tie unreachable wins.
  if (lastUnreachable >= 0 && lastUnreachable >= lastReceived) return LinkState::unreachable;
  if (lastReceived < 0) return LinkState::waiting;
  // Tested before busy, so an old busy reply cannot hide silence: last datagram at 10.0 means lost
  // from 15.0 on.
  if (now - lastReceived >= linkTimeout) return LinkState::lost;
  // Another phone owns the receiver while busy replies are all we get.
  if (lastBusy > lastOwned) return LinkState::busy;
  return LinkState::connected;
}

std::string autoModeName(std::uint8_t code) {
  static const char* const base[] = {"unknown", "read", "touch", "latch", "write", "off", "unknown", "unknown"};
  // The low three bits pick the mode and bit 3 adds the prefix: 10 is 8 + 2, "trim+touch". Code 8
  // has low bits 0 and gives plain "unknown".
  const unsigned low = code & 7u;
  if (low == 0 || low > 5) return "unknown";
  return std::string((code & 8u) ? "trim+" : "") + base[low];
}

}  // namespace krv::phone
