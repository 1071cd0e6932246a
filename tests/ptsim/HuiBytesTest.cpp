// Reading what a surface sends: the messages the host acts on, split across packets or not.
#include <gtest/gtest.h>

#include "HuiBytes.h"

namespace krv::ptsim {
namespace {

// Feeds raw bytes to a SurfaceReader and compares the decoded messages, then checks the builders
// for the opposite direction byte by byte. The reader keeps state: a selected zone carries over to
// later port messages and an unfinished SysEx to the next call, so a test keeps one reader for its
// whole sequence.
std::vector<SurfaceMessage> feed(SurfaceReader& r, const Bytes& b) { return r.feed(b.data(), b.size()); }

TEST(SurfaceReader, DecodesPingRepliesFadersSwitchesAndVpots) {
    SurfaceReader r;
    // Eight messages give six results, because the fader and the first switch edge take two each.
    // The fader is 0x3F * 128 + 0x7F = 8191. In a port byte 0x40 means pressed, and the release
    // reuses zone 0x0A.
    auto m = feed(r, {0x90, 0x00, 0x7F, 0xB0, 0x03, 0x3F, 0xB0, 0x23, 0x7F, 0xB0, 0x0F, 0x0A, 0xB0, 0x2F, 0x43,
                      0xB0, 0x2F, 0x03, 0xB0, 0x42, 0x45, 0xB0, 0x42, 0x05});
    ASSERT_EQ(m.size(), 6u);
    EXPECT_TRUE(std::holds_alternative<PingReply>(m[0]));
    auto f = std::get<FaderMove>(m[1]);
    EXPECT_EQ(f.strip, 3);
    EXPECT_EQ(f.value, 8191);
    auto press = std::get<SwitchEdge>(m[2]);
    EXPECT_EQ(press.zone, 0x0A);
    EXPECT_EQ(press.port, 3);
    EXPECT_TRUE(press.pressed);
    EXPECT_FALSE(std::get<SwitchEdge>(m[3]).pressed);
    EXPECT_EQ(std::get<VpotTurn>(m[4]).delta, 5);
    EXPECT_EQ(std::get<VpotTurn>(m[5]).delta, -5);
}

TEST(SurfaceReader, PortBeforeAnyZoneIsIgnoredAndSysexSpansPackets) {
    SurfaceReader r;
    EXPECT_TRUE(feed(r, {0xB0, 0x2F, 0x41}).empty());
    EXPECT_TRUE(feed(r, {0xF0, 0x00, 0x00, 0x66}).empty());
    auto m = feed(r, {0x05, 0xF7, 0x90, 0x00, 0x7F});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(std::get<Unknown>(m[0]).bytes, (Bytes{0xF0, 0x00, 0x00, 0x66, 0x05, 0xF7}));
    EXPECT_TRUE(std::holds_alternative<PingReply>(m[1]));
}

TEST(HostMessages, GoldenBytes) {
    // The control character 0x01 goes out as a space.
    EXPECT_EQ(huiDisplay(3, "Aud\x01"), (Bytes{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x03, 'A', 'u', 'd', ' ', 0xF7}));
    EXPECT_EQ(huiFader(2, 8191), (std::vector<Bytes>{{0xB0, 0x02, 0x3F}, {0xB0, 0x22, 0x7F}}));
    EXPECT_EQ(huiLed(5, 2, true), (std::vector<Bytes>{{0xB0, 0x0C, 0x05}, {0xB0, 0x2C, 0x42}}));
    EXPECT_EQ(huiRing(1, 6, true), (Bytes{0xB0, 0x11, 0x46}));
    EXPECT_EQ(huiMeter(4, 1, 9), (Bytes{0xA0, 0x04, 0x19}));
}

}  // namespace
}  // namespace krv::ptsim
