// Any bytes, read as a PTSL response message and as a bare field sequence.
#include <cstddef>
#include <cstdint>

#include "ptsl/PTSLMessages.h"
#include "ptsl/ProtoReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const krv::ByteView bytes(data, size);
    krv::ProtoReader reader(bytes);
    for (;;) {
        auto field = reader.next();
        if (!field.ok() || !field.value()) break;
        // A returned view must lie inside the input.
        const krv::ByteView value = field.value()->value;
        if (!value.empty() && (value.data() < data || value.data() + value.size() > data + size)) __builtin_trap();
        if (reader.position() > size) __builtin_trap();
    }
    (void)krv::decodeResponse(bytes);
    return 0;
}
