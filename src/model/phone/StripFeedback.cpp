/*
 * Builds the feedback for the visible strips from per-strip caches and single values. Names,
 * faders and pans carry a strip byte, while meters, switches, selects and automation modes
 * identify the strip by its place in the payload. Most whole-bank builders stop at the shorter of
 * cache and window; the switch builder instead covers the full window and fills gaps as off.
 * Nothing is remembered between calls, so the caller passes in the current time for blinking.
 */
#include "model/phone/StripFeedback.h"

#include <algorithm>
#include <cstddef>

#include "model/phone/FaderValue.h"
#include "model/phone/Utf8Clamp.h"

namespace krv {
namespace {

// A negative winW counts as 0; cast directly it would wrap to a huge number and let the whole
// cache through.
std::size_t visibleCount(std::size_t available, int winW) {
    return std::min(available, static_cast<std::size_t>(std::max(winW, 0)));
}

constexpr std::size_t stripNameBytes = 4;

std::uint8_t byteOf(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

std::uint8_t flagAt(const std::vector<bool>& list, std::size_t i) { return i < list.size() && list[i] ? 1 : 0; }

}  // namespace

// Display names carry accented letters and symbols: a character that does not fit whole in the
// four bytes is left out (a space instead), never split.
Datagram buildTrackName(int strip, std::string_view name) {
    Datagram d = frameHeader(FeedbackType::stripName, 5);
    d.push_back(byteOf(strip));
    const std::vector<std::uint8_t> kept = utf8ClampName(name, static_cast<int>(stripNameBytes));
    d.insert(d.end(), kept.begin(), kept.end());
    // At most four bytes were kept, so the subtraction cannot wrap. "Gtré" needs five bytes, so
    // "Gtr" and one space are sent. A control character turns into the three-byte U+FFFD and uses
    // up most of the budget.
    d.resize(d.size() + (stripNameBytes - kept.size()), 0x20);
    return d;
}

Datagram buildMeters(std::span<const std::uint8_t> meterCache, int winW) {
    // Two levels per strip, capped at 32 so the datagram never exceeds maxMetersDatagram: with a
    // full 32-entry cache, winW 8 sends 16 levels and winW 20 sends 32.
    const std::size_t n = std::min(visibleCount(meterCache.size(), 2 * winW), maxMetersDatagram - 2);
    Datagram d = frameHeader(FeedbackType::meters, n);
    d.insert(d.end(), meterCache.begin(), meterCache.begin() + static_cast<std::ptrdiff_t>(n));
    return d;
}

Datagram buildFader(int strip, double position) {
    Datagram d = frameHeader(FeedbackType::fader, 3);
    d.push_back(byteOf(strip));
    // A position of 1.0 gives 16383, sent as 0x3F, 0xFF.
    appendU16(d, value14(position));
    return d;
}

std::uint8_t blinkingSwitchCode(bool rawOn, TimeStamp blinkUntil, TimeStamp now) {
    // Blinking wins over the raw state, so the code stays 2 while rawOn flips. The comparison is
    // strict: once now equals blinkUntil, the raw state decides again.
    if (now < blinkUntil) {
        return 2;
    }
    return rawOn ? 1 : 0;
}

Datagram buildSwitchPayload(const SwitchLists& lists, int winW, TimeStamp now) {
    const auto n = static_cast<std::size_t>(std::max(winW, 0));
    auto blinkUntil = [](const std::vector<TimeStamp>& list, std::size_t i) {
        return i < list.size() ? list[i] : distantPast;
    };
    Datagram d = frameHeader(FeedbackType::switches, 3 * n);
    // Each strip takes exactly three bytes, so strip i starts at datagram byte 2 + 3 × i. Skipping
    // a missing entry would shift the strips after it.
    for (std::size_t i = 0; i < n; ++i) {
        d.push_back(blinkingSwitchCode(flagAt(lists.muteRawOn, i), blinkUntil(lists.muteBlinkUntil, i), now));
        d.push_back(flagAt(lists.soloCache, i));
        d.push_back(blinkingSwitchCode(flagAt(lists.recRawOn, i), blinkUntil(lists.recBlinkUntil, i), now));
    }
    return d;
}

Datagram buildPan(int strip, int side, int ringPosition, bool centre) {
    Datagram d = frameHeader(FeedbackType::pan, 4);
    d.push_back(byteOf(strip));
    d.push_back(byteOf(side));
    d.push_back(static_cast<std::uint8_t>(std::clamp(ringPosition, 0, 11)));
    d.push_back(centre ? 1 : 0);
    return d;
}

std::vector<Datagram> buildSidePans(int side, const std::vector<int>& panPos, const std::vector<bool>& panCen,
                                    int winW) {
    std::vector<Datagram> out;
    const std::size_t n = visibleCount(panPos.size(), winW);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A panCen list shorter than panPos reads as not centred for the remaining strips.
        out.push_back(buildPan(static_cast<int>(i), side, panPos[i], flagAt(panCen, i) != 0));
    }
    return out;
}

Datagram buildPanMode(bool rightHalf) {
    Datagram d = frameHeader(FeedbackType::panMode, 1);
    d.push_back(rightHalf ? 1 : 0);
    return d;
}

Datagram buildSelects(const std::vector<bool>& selectCache, int winW) {
    // No count is written; the datagram's length alone shows how many strips it covers.
    const std::size_t n = visibleCount(selectCache.size(), winW);
    Datagram d = frameHeader(FeedbackType::selects, n);
    for (std::size_t i = 0; i < n; ++i) {
        d.push_back(flagAt(selectCache, i));
    }
    return d;
}

Datagram buildAutoModes(std::span<const std::uint8_t> autoModeCache, int winW) {
    const std::size_t n = visibleCount(autoModeCache.size(), winW);
    Datagram d = frameHeader(FeedbackType::autoModes, n);
    d.insert(d.end(), autoModeCache.begin(), autoModeCache.begin() + static_cast<std::ptrdiff_t>(n));
    return d;
}

}  // namespace krv
