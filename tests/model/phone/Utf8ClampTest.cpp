#include "model/phone/Utf8Clamp.h"

#include <gtest/gtest.h>

#include <string>

#include "model/phone/Bytes.h"

namespace krv {
namespace {

using test::bytes;
using test::bytesOf;
using test::hex;

TEST(Utf8Clamp, CutsOnlyBetweenUserPerceivedCharacters) {
    const std::string sixty(60, 'a');
    const std::string eAcute = "e\xCC\x81";                    // e + combining acute: one character, 3 bytes
    const std::string flagJP = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";  // two regional indicators
    const std::string flagUS = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";
    const std::string family =                                   // man ZWJ woman ZWJ girl: 18 bytes
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    struct Case {
        std::string text;
        int max;
        std::string expected;
    };
    const Case cases[] = {
        {"", 48, ""},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"abc", -4, ""},
        {sixty, 48, std::string(48, 'a')},
        {std::string(47, 'a') + "\xC3\xA9", 48, std::string(47, 'a')},  // é would end at byte 49
        {std::string(46, 'a') + "\xC3\xA9", 48, std::string(46, 'a') + "\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 7, "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本語 → 日本
        {"a" + eAcute, 3, "a"},                     // the combining mark is not cut off its base
        {"a" + eAcute, 4, "a" + eAcute},
        {flagJP + flagUS, 12, flagJP},              // regional indicators pair up
        {flagJP, 7, ""},
        {family, 17, ""},
        {family + "x", 19, family + "x"},
        {"a\r\nb", 2, "a"},                         // CR LF is one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Clamp(c.text, c.max), bytesOf(c.expected)) << hex(bytesOf(c.text)) << " max " << c.max;
    }
}

TEST(Utf8Clamp, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string text;
        int max;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"\xFF", 3, bytes({0xEF, 0xBF, 0xBD})},
        {"a\xFF", 3, bytes({'a'})},                                      // the replacement does not fit
        {"\xE6\x97", 9, bytes({0xEF, 0xBF, 0xBD})},                       // a cut sequence is one bad unit
        {"\xE6\x97z", 9, bytes({0xEF, 0xBF, 0xBD, 'z'})},
        {"\xE0\x80", 9, bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD})},     // overlong lead, then a stray byte
        {"\xED\xA0\x80", 9, bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD})},  // surrogate
        {"\xF4\x90\x80\x80", 3, bytes({0xEF, 0xBF, 0xBD})},               // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(utf8Clamp(c.text, c.max)), hex(c.expected)) << hex(bytesOf(c.text));
    }
}

// Names: control characters become U+FFFD like malformed bytes; other text is as utf8Clamp leaves it.
// Comments (utf8Clamp) keep their line breaks.
TEST(Utf8ClampName, ControlCharactersAreReplacedLikeMalformedInput) {
    const std::vector<std::uint8_t> fffd{0xEF, 0xBF, 0xBD};
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* what;
        std::string text;
        int max;
        std::vector<std::uint8_t> name;
    };
    const Case cases[] = {
        {"plain", "Kick", 48, bytes({'K', 'i', 'c', 'k'})},
        {"NUL inside", std::string("Ki\0ck", 5), 48, join({bytes({'K', 'i'}), fffd, bytes({'c', 'k'})})},
        {"newline and tab", "a\nb\t", 48, join({bytes({'a'}), fffd, bytes({'b'}), fffd})},
        {"escape sequence", "\x1B[2J", 48, join({fffd, bytes({'[', '2', 'J'})})},
        {"DEL", "x\x7F", 48, join({bytes({'x'}), fffd})},
        {"C1 control U+0085", "x\xC2\x85", 48, join({bytes({'x'}), fffd})},
        {"U+00A0 is no control", "x\xC2\xA0", 48, bytes({'x', 0xC2, 0xA0})},
        {"a replacement that does not fit is left out", "abc\x01", 5, bytes({'a', 'b', 'c'})},
        {"four-byte strip name: one replacement fits", std::string("\0\0\0\0", 4), 4, fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(utf8ClampName(c.text, c.max)), hex(c.name)) << c.what;
    }
    EXPECT_EQ(hex(utf8Clamp("line 1\nline 2", 48)), hex(bytesOf("line 1\nline 2")));
}

}  // namespace
}  // namespace krv
