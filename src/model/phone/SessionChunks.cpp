/*
 * Splits per-track session tables into a series of datagrams. Both builders give chunked() the
 * table length, the bytes per entry and a lambda; chunked() cuts the index range, writes the start
 * index and count, and calls the lambda once per index. The lambda has to append the same number
 * of bytes on every path, or later entries in the chunk would shift.
 */
#include "model/phone/SessionChunks.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace krv {
namespace {

// The lower bound also matters to the loop in chunked(): a step of 0 would never reach the end.
std::size_t chunkSize(int chunk) { return static_cast<std::size_t>(std::clamp(chunk, 1, 255)); }

bool flagAt(const std::vector<bool>& list, std::size_t i) { return i < list.size() && list[i]; }

// Calls `body(datagram, t)` for every session index of every chunk, after the chunk's header.
template <class Body>
std::vector<Datagram> chunked(FeedbackType type, std::size_t length, int chunk, std::size_t bytesPerEntry,
                              Body body) {
    std::vector<Datagram> out;
    const std::size_t size = chunkSize(chunk);
    for (std::size_t start = 0; start < length; start += size) {
        // The last chunk takes what is left: 150 entries at size 64 give starts 0, 64 and 128 with
        // k 64, 64 and 22. An empty table gives no datagrams.
        const std::size_t k = std::min(size, length - start);
        Datagram d = frameHeader(type, 3 + k * bytesPerEntry);
        appendU16(d, static_cast<unsigned>(start & 0xFFFF));
        d.push_back(static_cast<std::uint8_t>(k));
        for (std::size_t t = start; t < start + k; ++t) {
            body(d, t);
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::vector<Datagram> buildSessAutoChunks(std::span<const std::uint8_t> sessAutoModes, int chunk) {
    return chunked(FeedbackType::sessionAutoModes, sessAutoModes.size(), chunk, 1,
                   [&](Datagram& d, std::size_t t) { d.push_back(sessAutoModes[t]); });
}

std::vector<Datagram> buildSessPanChunks(const std::vector<int>& pos, const std::vector<bool>& center,
                                         const std::vector<std::uint8_t>& side, const std::vector<bool>& known,
                                         int chunk) {
    return chunked(FeedbackType::sessionPans, pos.size(), chunk, 3, [&](Datagram& d, std::size_t t) {
        if (!flagAt(known, t)) {
            d.insert(d.end(), {0, 0, 0});
            return;
        }
        d.push_back(t < side.size() ? side[t] : 0);
        // pos needs no bounds check, since its length sets the range of t.
        d.push_back(static_cast<std::uint8_t>(std::clamp(pos[t], 0, 11)));
        d.push_back(flagAt(center, t) ? 1 : 0);
    });
}

}  // namespace krv
