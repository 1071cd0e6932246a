// The Huffman code of HPACK header strings: decoding only (we never Huffman-code what we send).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ptsl/Bytes.h"

namespace krv {

struct HuffmanCode {
    std::uint32_t code;
    std::uint8_t bits;
};

// Symbols 0-255, then EOS at 256.
extern const std::array<HuffmanCode, 257> hpackHuffmanCodes;

// The decoded text, or none when the bits are not a valid encoding (EOS inside, padding longer than
// seven bits or not all ones).
std::optional<std::string> huffmanDecode(ByteView bytes);

}  // namespace krv
