/*
 * Turns the bank position and the track map into datagrams: the position itself, then the names,
 * colours and input-monitor flags of the tracks now under the strips. The three metadata builders
 * walk the strips from 0 to winW - 1 and read session index bankOffset + strip, so a strip means
 * the same track in each of them. A negative bankOffset stands for an unknown position: they then
 * produce nothing, while the position datagram is still built with a marker value.
 */
#include "model/phone/BankFeedback.h"

#include <algorithm>

#include "model/phone/Utf8Clamp.h"

namespace krv {
namespace {

// A negative width becomes 0 before the cast, which would otherwise wrap it to a huge loop bound.
std::size_t stripCount(int winW) { return static_cast<std::size_t>(std::max(winW, 0)); }

// Session index shown on a strip; the caller has checked that bankOffset is not negative.
std::size_t sessionIndex(int bankOffset, std::size_t strip) { return static_cast<std::size_t>(bankOffset) + strip; }

}  // namespace

Datagram buildBankPosition(int bankOffset, std::size_t trackCount, int winW) {
    // 65535 is reserved for "unknown", so real offsets stop one below it: -1 gives 65535, 70000
    // gives 65534.
    const unsigned position = bankOffset < 0 ? 65535u : static_cast<unsigned>(std::min(bankOffset, 65534));
    const auto count = static_cast<unsigned>(std::min<std::size_t>(trackCount, 65535));
    Datagram d = frameHeader(FeedbackType::bankPosition, 5);
    appendU16(d, position);
    appendU16(d, count);
    d.push_back(static_cast<std::uint8_t>(winW & 0xFF));
    return d;
}

Datagram buildFullName(int strip, std::string_view name) {
    const std::vector<std::uint8_t> bytes = utf8ClampName(name, fullNameLimit);
    Datagram d = frameHeader(FeedbackType::fullName, 2 + bytes.size());
    d.push_back(static_cast<std::uint8_t>(strip & 0xFF));
    d.push_back(static_cast<std::uint8_t>(bytes.size()));
    d.insert(d.end(), bytes.begin(), bytes.end());
    return d;
}

std::vector<Datagram> buildVisibleFullNames(const std::vector<std::string>& trackMapFull, int bankOffset,
                                            int winW) {
    std::vector<Datagram> out;
    if (trackMapFull.empty() || bankOffset < 0) {
        return out;
    }
    for (std::size_t i = 0; i < stripCount(winW); ++i) {
        const std::size_t t = sessionIndex(bankOffset, i);
        // Strips past the last track still get a datagram: with 10 tracks, bankOffset 8 and winW
        // 4, strips 2 and 3 go out with length 0.
        out.push_back(buildFullName(static_cast<int>(i), t < trackMapFull.size() ? trackMapFull[t] : std::string()));
    }
    return out;
}

std::optional<Datagram> buildVisibleColors(const std::vector<std::optional<std::uint32_t>>& trackMapColors,
                                           int bankOffset, int winW) {
    if (bankOffset < 0) {
        return std::nullopt;
    }
    Datagram d = frameHeader(FeedbackType::colours, 4 * stripCount(winW));
    for (std::size_t i = 0; i < stripCount(winW); ++i) {
        const std::size_t t = sessionIndex(bankOffset, i);
        const std::optional<std::uint32_t> c = t < trackMapColors.size() ? trackMapColors[t] : std::nullopt;
        // The leading flag separates a known black (1, 0, 0, 0) from an unknown colour (0, 0, 0,
        // 0). 0x336699 gives 1, 0x33, 0x66, 0x99; the top byte of the value is ignored.
        if (c) {
            d.insert(d.end(), {1, static_cast<std::uint8_t>((*c >> 16) & 0xFF),
                               static_cast<std::uint8_t>((*c >> 8) & 0xFF), static_cast<std::uint8_t>(*c & 0xFF)});
        } else {
            d.insert(d.end(), {0, 0, 0, 0});
        }
    }
    return d;
}

std::optional<Datagram> buildVisibleInputMons(const std::vector<bool>& trackMapInputMon, int bankOffset, int winW) {
    if (bankOffset < 0) {
        return std::nullopt;
    }
    Datagram d = frameHeader(FeedbackType::inputMonitor, stripCount(winW));
    for (std::size_t i = 0; i < stripCount(winW); ++i) {
        const std::size_t t = sessionIndex(bankOffset, i);
        d.push_back(t < trackMapInputMon.size() && trackMapInputMon[t] ? 1 : 0);
    }
    return d;
}

}  // namespace krv
