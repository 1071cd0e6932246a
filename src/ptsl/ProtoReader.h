// Walks an encoded protobuf message field by field, without a schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ptsl/Bytes.h"
#include "ptsl/PTSLError.h"
#include "runtime/Result.h"

namespace krv {

// One field as read: a length-delimited payload or a varint value; fixed-width fields carry neither.
struct ProtoField {
    int field = 0;
    std::uint8_t wireType = 0;
    ByteView value;            // views the reader's bytes; empty unless wire type 2
    std::uint64_t varint = 0;  // 0 unless wire type 0
};

// A non-owning view with a cursor: the bytes must outlive the reader and the fields it returns.
// After a failure the rest of the message is unusable; callers stop at the first error.
class ProtoReader {
public:
    explicit ProtoReader(ByteView bytes) : bytes_(bytes) {}

    // The next field, or none at the end of the bytes.
    Result<std::optional<ProtoField>, PTSLError> next();

    std::size_t position() const { return position_; }

private:
    Result<std::uint64_t, PTSLError> varint();
    std::size_t remaining() const { return bytes_.size() - position_; }

    ByteView bytes_;
    std::size_t position_ = 0;
};

}  // namespace krv
