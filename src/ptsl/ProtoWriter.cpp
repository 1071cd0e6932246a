/*
 * Peels off seven bits per pass: 300 becomes AC 02, and zero still yields one byte.
 */
#include "ptsl/ProtoWriter.h"

namespace krv {

Bytes ProtoWriter::varint(std::uint64_t value) {
    Bytes out;
    while (value > 127) {
        out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

}  // namespace krv
