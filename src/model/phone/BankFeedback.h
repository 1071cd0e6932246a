// Feedback datagrams that follow the bank position: the position itself and the visible tracks' metadata
// taken from the track map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/phone/PhoneFrame.h"

namespace krv {

// Longest full name the phone is sent, in bytes.
inline constexpr int fullNameLimit = 48;

// Type 22: position (bankOffset limited to 65534, 65535 while unknown), track count limited to 65535, winW.
Datagram buildBankPosition(int bankOffset, std::size_t trackCount, int winW);

// Type 24 for one strip: strip, length, the name cut to 48 bytes on a character boundary.
Datagram buildFullName(int strip, std::string_view name);

// Type 24 for every visible strip, names from trackMapFull at bankOffset + strip (empty beyond the list).
// Nothing while the position is unknown or no full names exist.
std::vector<Datagram> buildVisibleFullNames(const std::vector<std::string>& trackMapFull, int bankOffset, int winW);

// Type 25: per visible strip a known flag and the colour's red, green, blue. None while the position is unknown.
std::optional<Datagram> buildVisibleColors(const std::vector<std::optional<std::uint32_t>>& trackMapColors,
                                           int bankOffset, int winW);

// Type 26: per visible strip the input-monitor state. None while the position is unknown.
std::optional<Datagram> buildVisibleInputMons(const std::vector<bool>& trackMapInputMon, int bankOffset, int winW);

}  // namespace krv
