// The protobuf base-128 varint, from which requests are assembled by hand (no generated classes).
#pragma once

#include <cstdint>

#include "ptsl/Bytes.h"

namespace krv {

struct ProtoWriter {
    // 1 to 10 bytes, least significant 7 bits first, high bit set on every byte but the last.
    static Bytes varint(std::uint64_t value);
};

}  // namespace krv
