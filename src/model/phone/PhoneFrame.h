// The frame every phone datagram shares, and the message types the receiver sends back.
#pragma once

#include <cstdint>
#include <vector>

namespace krv {

using Datagram = std::vector<std::uint8_t>;

inline constexpr std::uint8_t frameMarker = 0x01;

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

// The two header bytes, with room reserved for `payloadSize` more.
inline Datagram frameHeader(FeedbackType type, std::size_t payloadSize = 0) {
    Datagram d;
    d.reserve(2 + payloadSize);
    d.push_back(frameMarker);
    d.push_back(static_cast<std::uint8_t>(type));
    return d;
}

// Multi-byte numbers travel big-endian.
inline void appendU16(Datagram& d, unsigned value) {
    d.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    d.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace krv
