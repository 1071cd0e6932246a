// Any bytes as the JSON body of a track-list answer, down the same road the client takes.
#include <cstddef>
#include <cstdint>

#include "ptsl/PTSLMessages.h"
#include "ptsl/PTSLTrack.h"
#include "ptsl/TrackColor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = krv::repairedUTF8(krv::ByteView(data, size));
    auto body = krv::parseResponseBody(text);
    if (!body.ok()) return 0;
    for (const krv::PTSLTrack& track : krv::decodeTrackList(body.value())) (void)krv::parseColor(track.colorHex);
    return 0;
}
