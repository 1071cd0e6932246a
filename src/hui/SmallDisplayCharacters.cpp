#include "hui/SmallDisplayCharacters.h"

#include <array>

namespace krv {

namespace {

// What the display shows for 0x00-0x1F; 0x1B and 0x1C are one degree-sign glyph each, so they
// become the single characters U+2103 and U+2109 rather than two.
constexpr std::array<std::string_view, 32> belowSpace{
    "ì", "↑", "→", "↓", "←", "¿", "à", "Ø",  // 0x00
    "ø", "ò", "ù", "Ň", "Ç", "ê", "É", "é",  // 0x08
    "è", "Æ", "æ", "Å", "å", "Ä", "ä", "Ö",  // 0x10
    "ö", "Ü", "ü", "℃", "℉", "ß", "£", "¥",  // 0x18
};
constexpr std::string_view shadedBlock = "░";  // 0x7F

// Every ASCII character the display shows as itself, indexed by byte − 0x20.
constexpr std::string_view printable =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

}  // namespace

std::string_view huiSmallDisplayCharacter(std::uint8_t byte) {
    if (byte < 0x20) return belowSpace[byte];
    if (byte < 0x7F) return printable.substr(byte - 0x20u, 1);
    if (byte == 0x7F) return shadedBlock;
    return " ";
}

std::string huiSmallDisplayText(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += huiSmallDisplayCharacter(bytes[i]);
    return text;
}

}  // namespace krv
