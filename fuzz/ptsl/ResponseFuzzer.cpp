// Any bytes as what the server sends after a request: the incremental frame reader must end in
// a message or an error, never read out of bounds or loop. The first byte picks the receive chunk size.
#include <cstddef>
#include <cstdint>

#include "ScriptedByteStream.h"
#include "ptsl/PTSLWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto state = std::make_shared<krv::test::ScriptedStreamState>();
    state->chunk = 1 + data[0] % 64 * 257;
    state->input.assign(data + 1, data + size);
    krv::PTSLWire wire({}, std::make_unique<krv::test::ScriptedByteStream>(state));
    const std::uint8_t message[] = {0x0A, 0x02, 0x10, 0x03};
    // Two calls, so bytes left over from the first answer feed the second.
    (void)wire.call("/ptsl.PTSL/SendGrpcRequest", message);
    (void)wire.call("/ptsl.PTSL/SendGrpcRequest", message);
    return 0;
}
