#include "model/phone/Utf8Clamp.h"

#include <utf8proc.h>

#include <cstddef>

namespace krv {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

struct Scalar {
    char32_t codePoint;
    std::size_t length;  // bytes taken from the input
    bool wellFormed;
};

// Reads one scalar at `i`. A malformed sequence ends at its maximal bad prefix (the longest run that
// could still have started a valid sequence), which becomes one U+FFFD, as the Unicode standard
// recommends; decoding resumes at the next byte.
Scalar decodeAt(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    int need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        lo = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        lo = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return {replacementCharacter, 1, false};
    }
    std::size_t length = 1;
    for (int k = 0; k < need; ++k) {
        if (i + length >= s.size()) {
            return {replacementCharacter, length, false};
        }
        const auto b = static_cast<unsigned char>(s[i + length]);
        if (b < lo || b > hi) {
            return {replacementCharacter, length, false};
        }
        cp = (cp << 6) | (b & 0x3F);
        ++length;
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, length, true};
}

void appendReplacement(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {0xEF, 0xBF, 0xBD});
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

enum class Controls { keep, replace };

std::vector<std::uint8_t> clamp(std::string_view text, int max, Controls controls) {
    std::vector<std::uint8_t> out;
    if (max <= 0) {
        return out;
    }
    const auto limit = static_cast<std::size_t>(max);
    std::size_t clusterStart = 0;
    utf8proc_int32_t breakState = 0;
    char32_t previous = 0;
    for (std::size_t i = 0; i < text.size();) {
        Scalar scalar = decodeAt(text, i);
        if (controls == Controls::replace && scalar.wellFormed && isControl(scalar.codePoint)) {
            scalar = {replacementCharacter, scalar.length, false};
        }
        if (i > 0 && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                      static_cast<utf8proc_int32_t>(scalar.codePoint),
                                                      &breakState)) {
            clusterStart = out.size();
        }
        if (scalar.wellFormed) {
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                       text.begin() + static_cast<std::ptrdiff_t>(i + scalar.length));
        } else {
            appendReplacement(out);
        }
        // A cluster only grows, so once it overflows it can never fit: stop before it.
        if (out.size() > limit) {
            out.resize(clusterStart);
            return out;
        }
        previous = scalar.codePoint;
        i += scalar.length;
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> utf8Clamp(std::string_view text, int max) { return clamp(text, max, Controls::keep); }

std::vector<std::uint8_t> utf8ClampName(std::string_view text, int max) {
    return clamp(text, max, Controls::replace);
}

}  // namespace krv
