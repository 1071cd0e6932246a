/*
 * Decodes protobuf wire format from a borrowed view, moving one cursor forward only. Each next()
 * reads a varint key, splits it into field number and wire type, then reads or skips the payload
 * that type calls for. Running out of bytes between fields is the normal end; running out inside
 * one is an error.
 */
#include "ptsl/ProtoReader.h"

#include "runtime/Language.h"

namespace krv {

namespace {

PTSLError varintTruncated() { return PTSLError::malformedResponse(bi("varint が途中で切れた", "varint truncated")); }

constexpr int maxVarintBytes = 10;

}  // namespace

// For example, AC 02 gives 0x2C, then 2 << 7 is added: 44 + 256 = 300.
Result<std::uint64_t, PTSLError> ProtoReader::varint() {
    if (position_ >= bytes_.size()) return varintTruncated();
    std::uint64_t value = 0;
    for (int k = 0; k < maxVarintBytes; ++k) {
        if (position_ >= bytes_.size()) return varintTruncated();
        const std::uint8_t byte = bytes_[position_++];
        // The tenth byte has room for bit 63 only.
        const std::uint64_t bits = k == maxVarintBytes - 1 ? (byte & 0x01) : (byte & 0x7F);
        value |= bits << (7 * k);
        if ((byte & 0x80) == 0) return value;
    }
    // Reached only when the tenth byte still has its continuation bit set.
    return PTSLError::malformedResponse(bi("varint が長すぎる", "varint too long"));
}

Result<std::optional<ProtoField>, PTSLError> ProtoReader::next() {
    if (position_ >= bytes_.size()) return std::optional<ProtoField>{};
    auto key = varint();
    if (!key.ok()) return key.error();
    ProtoField out;
    // Key 0x12 is 18: field 2 (18 >> 3) with wire type 2 (18 & 7).
    out.field = static_cast<int>(key.value() >> 3);
    out.wireType = static_cast<std::uint8_t>(key.value() & 7);
    switch (out.wireType) {
    case 0: {
        auto value = varint();
        if (!value.ok()) return value.error();
        out.varint = value.value();
        return std::optional<ProtoField>{out};
    }
    case 1:
        // Fixed-width values are stepped over unread, but must be present in full so the cursor
        // cannot pass the end.
        if (remaining() < 8) return PTSLError::malformedResponse(bi("fixed64 が切れた", "fixed64 truncated"));
        position_ += 8;
        return std::optional<ProtoField>{out};
    case 2: {
        auto length = varint();
        if (!length.ok()) return length.error();
        // Compared against what remains, so a huge length cannot overflow the position.
        if (length.value() > remaining()) {
            return PTSLError::malformedResponse(bi("長さが実体を超えている", "length exceeds available bytes"));
        }
        const auto count = static_cast<std::size_t>(length.value());
        out.value = bytes_.subspan(position_, count);
        position_ += count;
        return std::optional<ProtoField>{out};
    }
    case 5:
        if (remaining() < 4) return PTSLError::malformedResponse(bi("fixed32 が切れた", "fixed32 truncated"));
        position_ += 4;
        return std::optional<ProtoField>{out};
    default:
        return PTSLError::malformedResponse(bi("未知の wire type ", "unknown wire type ") +
                                            std::to_string(out.wireType));
    }
}

}  // namespace krv
