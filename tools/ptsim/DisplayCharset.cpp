/*
 * Splits UTF-8 text into characters by their lead byte and maps each to a display byte: printable
 * ASCII to itself, the table's characters to their code, the rest to a space.
 */
#include "DisplayCharset.h"

#include <array>
#include <utility>

namespace krv::ptsim {
namespace {

// What HUI's small displays show for 0x00-0x1F and 0x7F (the HUI character set table).
constexpr std::array<std::pair<std::uint8_t, std::string_view>, 33> kSpecials{{
    {0x00, "ì"}, {0x01, "↑"}, {0x02, "→"}, {0x03, "↓"}, {0x04, "←"}, {0x05, "¿"}, {0x06, "à"}, {0x07, "Ø"},
    {0x08, "ø"}, {0x09, "ò"}, {0x0A, "ù"}, {0x0B, "Ň"}, {0x0C, "Ç"}, {0x0D, "ê"}, {0x0E, "É"}, {0x0F, "é"},
    {0x10, "è"}, {0x11, "Æ"}, {0x12, "æ"}, {0x13, "Å"}, {0x14, "å"}, {0x15, "Ä"}, {0x16, "ä"}, {0x17, "Ö"},
    {0x18, "ö"}, {0x19, "Ü"}, {0x1A, "ü"}, {0x1B, "℃"}, {0x1C, "℉"}, {0x1D, "ß"}, {0x1E, "£"}, {0x1F, "¥"},
    {0x7F, "░"},
}};

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte, read as one character.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::uint8_t byteFor(std::string_view character) {
    if (character.size() == 1) {
        const auto c = static_cast<unsigned char>(character[0]);
        // Control bytes in the text become spaces because the display has glyphs at those codes: a
        // newline, 0x0A, would show as ù.
        return c >= 0x20 && c <= 0x7E ? c : 0x20;
    }
    for (const auto& [byte, text] : kSpecials) {
        if (text == character) return byte;
    }
    return 0x20;
}

}  // namespace

std::vector<std::uint8_t> huiDisplayBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size() && bytes.size() < 4;) {
        // A sequence cut off by the end of the text is taken as short as it is; it matches no
        // table row and becomes a space.
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        bytes.push_back(byteFor(text.substr(i, length)));
        i += length;
    }
    // "Kör" gives 0x4B, 0x18, 0x72 and one padding 0x20.
    bytes.resize(4, 0x20);
    return bytes;
}

std::string_view huiSpecialCharacter(std::uint8_t byte) {
    for (const auto& [b, text] : kSpecials) {
        if (b == byte) return text;
    }
    return {};
}

}  // namespace krv::ptsim
