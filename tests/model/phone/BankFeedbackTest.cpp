/*
 * Pins the exact bytes of the datagrams that describe the bank window: its position, and the full
 * names, colours and input monitors of the visible tracks. The builders for visible tracks take a
 * list, an offset into it and a window width; strip 0 shows the entry at the offset. Expected
 * bytes are mostly hex text, so that a failure prints both datagrams readably.
 */
#include "model/phone/BankFeedback.h"

#include <gtest/gtest.h>

#include <string>

#include "model/phone/Bytes.h"

namespace krv {
namespace {

using test::bytes;
using test::bytesOf;
using test::hex;
using test::join;

TEST(BankFeedback, BankPositionLimitsAndUnknown) {
    struct Case {
        int bankOffset;
        std::size_t count;
        int winW;
        std::string expected;
    };
    // After the two header bytes come the offset and the count, high byte first, then the width:
    // 300 is 01 2C. FF FF stands for an unknown offset, so known offsets stop at 65534 (FF FE) and
    // cannot be mistaken for it. The count has no such reserved value and is capped at 65535.
    const Case cases[] = {
        {-1, 40, 8, "01 16 FF FF 00 28 08"},
        {70000, 3, 8, "01 16 FF FE 00 03 08"},
        {65534, 3, 8, "01 16 FF FE 00 03 08"},
        {65533, 3, 16, "01 16 FF FD 00 03 10"},
        {0, 0, 8, "01 16 00 00 00 00 08"},
        {300, 70000, 16, "01 16 01 2C FF FF 10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(buildBankPosition(c.bankOffset, c.count, c.winW)), c.expected) << c.bankOffset;
    }
}

TEST(BankFeedback, NothingAboutTheVisibleTracksWhilePositionUnknown) {
    const std::vector<std::string> full = {"Kick In", "Snare"};
    EXPECT_TRUE(buildVisibleFullNames(full, -1, 8).empty());
    // For names an empty list also gives nothing, while colours of an empty list still come as a
    // full datagram of zeros.
    EXPECT_TRUE(buildVisibleFullNames({}, 0, 8).empty());
    EXPECT_FALSE(buildVisibleColors({0x112233}, -1, 8).has_value());
    EXPECT_FALSE(buildVisibleInputMons({true}, -1, 8).has_value());
}

TEST(BankFeedback, FullNamesOnePerStripAlsoWhenEmpty) {
    const std::vector<std::string> full = {"Kick In", "Snare", "", "Bass DI"};
    const std::vector<Datagram> names = buildVisibleFullNames(full, 1, 8);
    // Offset 1 puts "Snare" on strip 0 and leaves strips 3 to 7 past the end of the list. The size
    // must hold before names[7] is read.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], join({bytes({0x01, 0x18, 0x00, 0x05}), bytesOf("Snare")}));
    EXPECT_EQ(hex(names[1]), "01 18 01 00");                                // empty entry
    EXPECT_EQ(names[2], join({bytes({0x01, 0x18, 0x02, 0x07}), bytesOf("Bass DI")}));
    EXPECT_EQ(hex(names[7]), "01 18 07 00");                                // beyond the list
}

TEST(BankFeedback, FullNamesAreCutTo48BytesOnACharacterBoundary) {
    const Datagram ascii = buildFullName(0, std::string(60, 'x'));
    EXPECT_EQ(ascii, join({bytes({0x01, 0x18, 0x00, 48}), bytesOf(std::string(48, 'x'))}));
    // 47 bytes, then a two-byte character that would end at byte 49.
    const Datagram cut = buildFullName(5, std::string(47, 'x') + "\xC3\xA9");
    // The length byte counts what is really sent, so it drops to 47 together with the character.
    EXPECT_EQ(cut, join({bytes({0x01, 0x18, 0x05, 47}), bytesOf(std::string(47, 'x'))}));
}

TEST(BankFeedback, ColoursAndInputMonitorsFromTheMapAtTheOffset) {
    const std::vector<std::optional<std::uint32_t>> colours = {0xFFFFFF, 0x123456, std::nullopt, 0x00A0FF};
    // Each strip takes four bytes: a known flag, then red, green and blue. The flag is what tells
    // an unknown colour from a known black.
    EXPECT_EQ(hex(*buildVisibleColors(colours, 1, 8)),
              "01 19 01 12 34 56 00 00 00 00 01 00 A0 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(buildVisibleColors(colours, 0, 16)->size(), 2u + 64u);
    EXPECT_EQ(hex(*buildVisibleColors({}, 0, 8)), hex(join({bytes({0x01, 0x19}), Datagram(32, 0)})));

    const std::vector<bool> mons = {false, true, false, true};
    EXPECT_EQ(hex(*buildVisibleInputMons(mons, 1, 8)), "01 1A 01 00 01 00 00 00 00 00");
    // An offset past the list still gives one byte per strip: 2 + 16.
    EXPECT_EQ(buildVisibleInputMons(mons, 100, 16)->size(), 18u);
}

}  // namespace
}  // namespace krv
