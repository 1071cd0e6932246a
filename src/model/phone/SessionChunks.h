// Per-track session tables sent in chunks, so each datagram stays small: automation modes (type 30)
// and pans (type 31).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/phone/PhoneFrame.h"

namespace krv {

inline constexpr int sessionChunkSize = 64;

// Type 30 chunks: first session index (2 bytes), k, then k mode codes; chunks start at 0, chunk, 2 × chunk …
// A chunk size outside 1…255 is brought into that range, since k travels in one byte.
std::vector<Datagram> buildSessAutoChunks(std::span<const std::uint8_t> sessAutoModes, int chunk = sessionChunkSize);

// Type 31 chunks over the length of `pos`: first index, k, then per track side, position clamped to
// 0…11 and centre when known, else 0, 0, 0. An entry missing from a shorter list reads as 0 / not known.
std::vector<Datagram> buildSessPanChunks(const std::vector<int>& pos, const std::vector<bool>& center,
                                         const std::vector<std::uint8_t>& side, const std::vector<bool>& known,
                                         int chunk = sessionChunkSize);

}  // namespace krv
