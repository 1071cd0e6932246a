// utf8Clamp on arbitrary bytes and limits. The first two bytes are a signed 16-bit limit, the rest the text.
// Checks: the result fits the limit, is well-formed UTF-8, is a prefix of the unlimited result cut at a
// character boundary, and is the longest such prefix; valid text passes through unchanged. The name
// variant holds no control character and differs from utf8Clamp only where the text had one.

#include <utf8proc.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "model/phone/Utf8Clamp.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Code points of well-formed UTF-8, or false when the bytes are not well-formed (per utf8proc).
bool decode(const std::uint8_t* p, std::size_t n, std::vector<utf8proc_int32_t>& out,
            std::vector<std::size_t>& offsets) {
    std::size_t i = 0;
    while (i < n) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t len = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
        if (len <= 0 || cp < 0) {
            return false;
        }
        out.push_back(cp);
        offsets.push_back(i);
        i += static_cast<std::size_t>(len);
    }
    offsets.push_back(n);
    return true;
}

// Byte offsets at which a character ends, for well-formed UTF-8.
std::vector<std::size_t> clusterEnds(const std::vector<std::uint8_t>& bytes) {
    std::vector<utf8proc_int32_t> cps;
    std::vector<std::size_t> offsets;
    check(decode(bytes.data(), bytes.size(), cps, offsets));
    std::vector<std::size_t> ends;
    utf8proc_int32_t state = 0;
    for (std::size_t k = 1; k < cps.size(); ++k) {
        if (utf8proc_grapheme_break_stateful(cps[k - 1], cps[k], &state)) {
            ends.push_back(offsets[k]);
        }
    }
    if (!cps.empty()) {
        ends.push_back(bytes.size());
    }
    return ends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int max = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::vector<std::uint8_t> out = krv::utf8Clamp(text, max);
    // Each input byte becomes at most three output bytes (a replacement character).
    const std::vector<std::uint8_t> full = krv::utf8Clamp(text, static_cast<int>(3 * text.size() + 3));

    const auto limit = static_cast<std::size_t>(max < 0 ? 0 : max);
    check(out.size() <= limit);
    check(out.size() <= full.size() && std::equal(out.begin(), out.end(), full.begin()));

    std::vector<utf8proc_int32_t> cps;
    std::vector<std::size_t> offsets;
    if (decode(data + 2, size - 2, cps, offsets)) {
        check(std::vector<std::uint8_t>(data + 2, data + size) == full);
    }

    // The result ends on a character boundary, and the next character would not have fitted.
    const std::vector<std::size_t> ends = clusterEnds(full);
    const bool atBoundary = out.empty() || std::find(ends.begin(), ends.end(), out.size()) != ends.end();
    check(atBoundary);
    const auto next = std::upper_bound(ends.begin(), ends.end(), out.size());
    check(next == ends.end() || *next > limit);

    const std::vector<std::uint8_t> name = krv::utf8ClampName(text, max);
    check(name.size() <= limit);
    std::vector<utf8proc_int32_t> nameCps;
    std::vector<std::size_t> nameOffsets;
    check(decode(name.data(), name.size(), nameCps, nameOffsets));
    bool hadControl = false;
    for (const unsigned char c : text) hadControl = hadControl || c < 0x20 || c == 0x7F || c == 0xC2;
    for (const auto cp : nameCps) check(!(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)));
    if (!hadControl) check(name == out);
    return 0;
}
