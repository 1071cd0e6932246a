// Any bytes as what the server sends while the client makes two calls: the incremental frame
// reader must end each in a message or an error, never read out of bounds, loop or hold more than
// its limits. Byte 0 picks the receive chunk size, byte 1 the request size (so sending waits on
// the server's windows), byte 2 the mode: the rest of the input is either raw bytes or a list of
// frames [type, flags, stream, length (2 bytes), payload], which reaches SETTINGS, WINDOW_UPDATE,
// padding, CONTINUATION sequences and header decoding far more often than raw bytes do.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ScriptedByteStream.h"
#include "ptsl/PTSLWire.h"

namespace {

void appendFrame(krv::Bytes& to, std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::uint8_t* data,
                 std::size_t size) {
    to.insert(to.end(), {static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size), type, flags, static_cast<std::uint8_t>(stream >> 24),
                         static_cast<std::uint8_t>(stream >> 16), static_cast<std::uint8_t>(stream >> 8),
                         static_cast<std::uint8_t>(stream)});
    to.insert(to.end(), data, data + size);
}

// Streams the client uses (0, 1, 3, 5), or any identifier.
std::uint32_t streamOf(std::uint8_t selector) {
    return selector < 192 ? static_cast<std::uint32_t>(selector % 4 == 0 ? 0 : 2 * (selector % 4) - 1)
                          : static_cast<std::uint32_t>(selector) << 1;
}

krv::Bytes framesFrom(const std::uint8_t* data, std::size_t size, bool settingsFirst) {
    krv::Bytes out;
    if (settingsFirst) appendFrame(out, 4, 0, 0, nullptr, 0);
    std::size_t at = 0;
    while (at + 5 <= size) {
        const std::uint8_t type = data[at] % 12;  // the ten known types and two unknown ones
        const std::uint8_t flags = data[at + 1];
        const std::uint32_t stream = streamOf(data[at + 2]);
        const std::size_t wanted = static_cast<std::size_t>(data[at + 3]) << 8 | data[at + 4];
        at += 5;
        const std::size_t length = std::min(wanted, size - at);
        appendFrame(out, type, flags, stream, data + at, length);
        at += length;
        // A run of DATA frames from a short input: repeat the last one, so windows really run out.
        if (type == 0 && (flags & 0x40) != 0) {
            const int repeats = data[at - 1] & 0x3F;
            for (int i = 0; i < repeats; ++i) {
                appendFrame(out, 0, flags & 0x09, stream, data + at - length, length);
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    auto state = std::make_shared<krv::test::ScriptedStreamState>();
    state->chunk = 1 + data[0] % 64 * 257;
    const std::size_t requestSize = static_cast<std::size_t>(data[1]) * 1024;
    const std::uint8_t mode = data[2];
    if ((mode & 1) != 0) {
        state->input.assign(data + 3, data + size);
    } else {
        state->input = framesFrom(data + 3, size - 3, (mode & 2) != 0);
    }
    krv::PTSLWire wire({}, std::make_unique<krv::test::ScriptedByteStream>(state));
    const krv::Bytes message(requestSize, 0x5A);
    // Two calls, so bytes left over from the first answer feed the second.
    (void)wire.call("/ptsl.PTSL/SendGrpcRequest", message);
    (void)wire.call("/ptsl.PTSL/SendGrpcRequest", message);
    return 0;
}
