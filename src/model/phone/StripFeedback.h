// Feedback datagrams about the visible strips: names, meters, faders, switches, pans, selects, automation modes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/phone/PhoneFrame.h"
#include "runtime/Clock.h"

namespace krv {

// Type 16: strip, then the first 4 bytes of the name padded with spaces. HUI names are ASCII, so the
// cut is by bytes, not characters.
Datagram buildTrackName(int strip, std::string_view name);

// Type 17: for each visible strip its left then right level, the first 2 × winW entries of the cache
// (strip × 2 + side).
Datagram buildMeters(std::span<const std::uint8_t> meterCache, int winW);
// The same datagram from the whole 32-entry cache, written into a caller's buffer for the 60 Hz
// meter stream; returns its length. All 32 entries are copied, a fixed-size copy, and the length
// ends after the visible ones.
inline constexpr std::size_t maxMetersDatagram = 2 + 32;
inline std::size_t writeMeters(std::span<std::uint8_t, maxMetersDatagram> out,
                               std::span<const std::uint8_t, maxMetersDatagram - 2> meterCache, int winW) {
    out[0] = frameMarker;
    out[1] = static_cast<std::uint8_t>(FeedbackType::meters);
    std::copy(meterCache.begin(), meterCache.end(), out.begin() + 2);
    return 2 + std::min(static_cast<std::size_t>(std::max(winW, 0)) * 2, meterCache.size());
}

// Type 18: strip, then the 14-bit position big-endian.
Datagram buildFader(int strip, double position);

// The mute or record code of type 19: 2 while the LED counts as blinking, else the raw LED state.
std::uint8_t blinkingSwitchCode(bool rawOn, TimeStamp blinkUntil, TimeStamp now);

// The per-strip lists type 19 is built from (the model's fields of the same names).
struct SwitchLists {
    const std::vector<bool>& muteRawOn;
    const std::vector<TimeStamp>& muteBlinkUntil;
    const std::vector<bool>& soloCache;
    const std::vector<bool>& recRawOn;
    const std::vector<TimeStamp>& recBlinkUntil;
};

// Type 19: mute, solo, record codes for each visible strip; only the header when winW is 0.
// An entry missing from a shorter list reads as off.
Datagram buildSwitchPayload(const SwitchLists& lists, int winW, TimeStamp now);

// Type 20: strip, side (0 left, 1 right), ring position clamped to 0…11, centre LED.
Datagram buildPan(int strip, int side, int ringPosition, bool centre);

// Type 20 for every visible strip of one pan side, in strip order.
std::vector<Datagram> buildSidePans(int side, const std::vector<int>& panPos, const std::vector<bool>& panCen,
                                    int winW);

// Type 21: 1 when the phone works on the right pan half.
Datagram buildPanMode(bool rightHalf);

// Type 23: the select LED of each visible strip (fewer when the cache is shorter).
Datagram buildSelects(const std::vector<bool>& selectCache, int winW);

// Type 28: the first winW automation-mode codes (fewer when the cache is shorter).
Datagram buildAutoModes(std::span<const std::uint8_t> autoModeCache, int winW);

}  // namespace krv
