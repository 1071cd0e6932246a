/*
 * Pins the bytes of the feedback for the visible strips: names, faders, meters, switches, selects,
 * automation modes and pans. Names, faders and pans go out as one datagram per strip with the
 * strip number in the third byte. The other per-strip lists share one datagram in which a strip is
 * known only by its place, so these tests use values that reveal a shift or a wrong length.
 */
#include "model/phone/StripFeedback.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "model/phone/Bytes.h"

namespace krv {
namespace {

using test::bytes;
using test::hex;

TEST(StripFeedback, TrackNameIsFourBytesOfWholeCharactersPaddedWithSpaces) {
    struct Case {
        int strip;
        std::string name;
        Datagram expected;
    };
    // The name field is always four bytes, so a shorter name is padded and a longer one is cut:
    // "Snare" becomes "Snar". A character that would cross the fourth byte is dropped whole, as
    // the é in "Café" is.
    const Case cases[] = {
        {0, "Kick", bytes({0x01, 0x10, 0x00, 0x4B, 0x69, 0x63, 0x6B})},
        {3, "Vx", bytes({0x01, 0x10, 0x03, 0x56, 0x78, 0x20, 0x20})},
        {15, "", bytes({0x01, 0x10, 0x0F, 0x20, 0x20, 0x20, 0x20})},
        {9, "Snare", bytes({0x01, 0x10, 0x09, 'S', 'n', 'a', 'r'})},
        // Not ASCII: whole characters only, the rest padded.
        {1, "\xE6\x97\xA5\xE6\x9C\xAC", bytes({0x01, 0x10, 0x01, 0xE6, 0x97, 0xA5, 0x20})},
        {2, "Caf\xC3\xA9", bytes({0x01, 0x10, 0x02, 'C', 'a', 'f', 0x20})},
        {4, "\xC3\xA9t\xC3\xA9", bytes({0x01, 0x10, 0x04, 0xC3, 0xA9, 't', 0x20})},
        {5, "\xE2\x86\x91Vx", bytes({0x01, 0x10, 0x05, 0xE2, 0x86, 0x91, 'V'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(buildTrackName(c.strip, c.name)), hex(c.expected)) << c.name;
    }
}

TEST(StripFeedback, FaderIsClampedTruncated14Bits) {
    struct Case {
        double position;
        int hi, lo;
    };
    // The position is limited to 0…1, multiplied by 16383 and split into two full bytes, not into
    // groups of seven bits: 0.5 gives 8191, which is 1F FF. NaN needs its own row because it
    // compares false with both limits; it must come out as 0.
    const Case cases[] = {
        {0.5, 0x1F, 0xFF},        // 8191.5 truncated
        {1.0, 0x3F, 0xFF},
        {1.7, 0x3F, 0xFF},
        {0.0, 0x00, 0x00},
        {-0.2, 0x00, 0x00},
        {0.99999, 0x3F, 0xFE},    // 16382.8: truncated, not rounded
        {1.0 / 16383.0, 0x00, 0x01},
        {std::numeric_limits<double>::quiet_NaN(), 0x00, 0x00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(buildFader(2, c.position)), hex(bytes({0x01, 0x12, 0x02, c.hi, c.lo}))) << c.position;
    }
}

TEST(StripFeedback, MetersCarryTwoLevelsPerVisibleStrip) {
    // Two levels for each of sixteen strips.
    std::vector<std::uint8_t> cache(32);
    for (std::size_t i = 0; i < cache.size(); ++i) {
        cache[i] = static_cast<std::uint8_t>(i);  // position-tagged, to show the order
    }
    const Datagram eight = buildMeters(cache, 8);
    ASSERT_EQ(eight.size(), 2u + 16u);
    // Strip 0 owns levels 0 and 1, strip 1 owns 2 and 3, so eight strips end at level 15.
    EXPECT_EQ(hex(Datagram(eight.begin(), eight.begin() + 6)), "01 11 00 01 02 03");
    EXPECT_EQ(eight.back(), 15);
    const Datagram sixteen = buildMeters(cache, 16);
    ASSERT_EQ(sixteen.size(), 2u + 32u);
    EXPECT_EQ(sixteen.back(), 31);
}

// The 60 Hz stream writes the whole cache into a fixed buffer; what it sends must be buildMeters' datagram.
TEST(StripFeedback, MeterStreamSendsWhatBuildMetersBuilds) {
    // The cache is the largest datagram without its two header bytes.
    std::array<std::uint8_t, maxMetersDatagram - 2> cache{};
    // Starting at 0x40 keeps the levels distinct from the zeros that the output buffer is filled
    // with.
    for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<std::uint8_t>(0x40 + i);
    // Widths below 0 and above 16 are included because both functions must limit them in the same
    // way.
    for (int winW : {-1, 0, 1, 8, 15, 16, 17, 64}) {
        std::array<std::uint8_t, maxMetersDatagram> out{};
        const std::size_t length = writeMeters(out, cache, winW);
        EXPECT_EQ(hex(Datagram(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length))),
                  hex(buildMeters(cache, winW)))
            << winW;
    }
    // A shorter cache gives what it has.
    EXPECT_EQ(hex(buildMeters(std::span(cache).first(5), 8)), "01 11 40 41 42 43 44");
}

// Sixteen strips of switch state at a fixed time.
struct SwitchFixture {
    // A fixed time makes the comparison with the blink times exact; distantPast means not
    // blinking.
    static constexpr TimeStamp now = 1000.0;
    std::vector<bool> muteRawOn = std::vector<bool>(16, false);
    std::vector<TimeStamp> muteBlinkUntil = std::vector<TimeStamp>(16, distantPast);
    std::vector<bool> soloCache = std::vector<bool>(16, false);
    std::vector<bool> recRawOn = std::vector<bool>(16, false);
    std::vector<TimeStamp> recBlinkUntil = std::vector<TimeStamp>(16, distantPast);

    // A test can pass a later time to see the same state after a blink has ended.
    Datagram build(int winW, TimeStamp at = now) const {
        return buildSwitchPayload({muteRawOn, muteBlinkUntil, soloCache, recRawOn, recBlinkUntil}, winW, at);
    }
};

TEST(StripFeedback, SwitchCodesShowBlinkingUntilItPasses) {
    SwitchFixture f;
    f.muteRawOn[0] = true;                       // steady on
    f.muteBlinkUntil[1] = SwitchFixture::now + 0.5;  // blinking, LED currently off
    f.soloCache[1] = true;
    f.recRawOn[2] = true;
    f.recBlinkUntil[2] = SwitchFixture::now + 0.5;   // blinking, LED currently on
    f.muteBlinkUntil[3] = SwitchFixture::now;        // blink ends exactly now: raw state again

    // Each strip takes three bytes: mute, solo, record. 0 is off, 1 is on and 2 is blinking,
    // whatever the raw LED state is at that moment. So strip 1 reads 2 1 0 and strip 2 reads 0 0
    // 2. Strip 3 reads 0 because a blink counts only while its end is later than now.
    EXPECT_EQ(hex(f.build(8)), hex(bytes({0x01, 0x13, 1, 0, 0, 2, 1, 0, 0, 0, 2, 0, 0, 0,  //
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    // Once the blink time has passed, the raw LED states show.
    const Datagram later = f.build(8, SwitchFixture::now + 1.0);
    // Eleven bytes cover the header and strips 0 to 2. Strip 1's mute falls from 2 to its raw 0,
    // and strip 2's record from 2 to its raw 1.
    EXPECT_EQ(hex(Datagram(later.begin(), later.begin() + 11)), "01 13 01 00 00 00 01 00 00 00 01");
}

TEST(StripFeedback, PerStripListsFollowTheWindowWidth) {
    SwitchFixture f;
    // A window without strips leaves the bare header.
    EXPECT_EQ(hex(f.build(0)), "01 13");
    EXPECT_EQ(f.build(16).size(), 2u + 48u);

    std::vector<bool> selects(16, false);
    // Strip 9 lies outside an eight-strip window, so it can only appear at width 16.
    selects[9] = true;
    const Datagram sel16 = buildSelects(selects, 16);
    ASSERT_EQ(sel16.size(), 18u);
    EXPECT_EQ(sel16[2 + 9], 1);
    EXPECT_EQ(buildSelects(selects, 8).size(), 10u);
    // A list shorter than the window is not padded: three entries give three bytes.
    EXPECT_EQ(hex(buildSelects({true, false, true}, 8)), "01 17 01 00 01");

    std::vector<std::uint8_t> modes(16, 0);
    // Different values at both ends show that the first and last strips land in their own places.
    modes[0] = 1;
    modes[15] = 12;
    const Datagram auto16 = buildAutoModes(modes, 16);
    ASSERT_EQ(auto16.size(), 18u);
    EXPECT_EQ(auto16[2], 1);
    EXPECT_EQ(auto16[17], 12);
    EXPECT_EQ(hex(buildAutoModes(modes, 8)), "01 1C 01 00 00 00 00 00 00 00");
}

TEST(StripFeedback, PanRingPositionIsClamped) {
    // The bytes after the header are strip, side, ring position and centre flag. The position is
    // limited to 0…11, so 12 becomes 0B and -1 becomes 00.
    EXPECT_EQ(hex(buildPan(4, 1, 12, false)), "01 14 04 01 0B 00");
    EXPECT_EQ(hex(buildPan(4, 0, -1, true)), "01 14 04 00 00 01");
    EXPECT_EQ(hex(buildPan(15, 0, 6, true)), "01 14 0F 00 06 01");
    EXPECT_EQ(hex(buildPanMode(true)), "01 15 01");
    EXPECT_EQ(hex(buildPanMode(false)), "01 15 00");
}

TEST(StripFeedback, SidePansGoInStripOrder) {
    std::vector<int> pos(16, 11);
    std::vector<bool> cen(16, false);
    // Only strip 1 differs from the rest, so a list shifted by one strip would show.
    pos[1] = 3;
    cen[1] = true;
    // The side is the same for the whole call and is repeated in each strip's datagram.
    const std::vector<Datagram> pans = buildSidePans(1, pos, cen, 8);
    ASSERT_EQ(pans.size(), 8u);
    EXPECT_EQ(hex(pans[0]), "01 14 00 01 0B 00");
    EXPECT_EQ(hex(pans[1]), "01 14 01 01 03 01");
    EXPECT_EQ(hex(pans[7]), "01 14 07 01 0B 00");
    EXPECT_EQ(buildSidePans(0, pos, cen, 16).size(), 16u);
}

}  // namespace
}  // namespace krv
