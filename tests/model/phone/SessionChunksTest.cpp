/*
 * Checks how lists covering a whole session are split into datagrams of at most 64 tracks. Every
 * chunk starts with a five-byte header holding the index of its first track and its track count,
 * so it can be placed without the other chunks. Automation modes take one byte per track and pans
 * take three.
 */
#include "model/phone/SessionChunks.h"

#include <gtest/gtest.h>

#include "model/phone/Bytes.h"

namespace krv {
namespace {

using test::hex;

TEST(SessionChunks, AutomationModesInChunksOf64) {
    std::vector<std::uint8_t> modes(130);
    // 64 is not a multiple of 13, so a chunk copied from the wrong start shows different bytes:
    // track 0 has mode 0, track 64 has mode 12.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        modes[i] = static_cast<std::uint8_t>(i % 13);
    }
    const std::vector<Datagram> chunks = buildSessAutoChunks(modes);
    // 130 tracks split into 64 + 64 + 2.
    ASSERT_EQ(chunks.size(), 3u);
    struct Expect {
        int startHi, startLo, k;
    };
    const Expect expect[] = {{0, 0, 64}, {0, 64, 64}, {0, 128, 2}};
    for (std::size_t c = 0; c < 3; ++c) {
        const Datagram& d = chunks[c];
        ASSERT_EQ(d.size(), 5u + static_cast<std::size_t>(expect[c].k)) << c;
        EXPECT_EQ(d[0], 0x01);
        EXPECT_EQ(d[1], 30);
        EXPECT_EQ(d[2], expect[c].startHi);
        EXPECT_EQ(d[3], expect[c].startLo);
        EXPECT_EQ(d[4], expect[c].k);
        // The start index is sent high byte first; it is rebuilt here to find the matching slice
        // of the input.
        const std::size_t start = static_cast<std::size_t>(expect[c].startHi * 256 + expect[c].startLo);
        EXPECT_EQ(Datagram(d.begin() + 5, d.end()),
                  Datagram(modes.begin() + static_cast<std::ptrdiff_t>(start),
                           modes.begin() + static_cast<std::ptrdiff_t>(start) + expect[c].k));
    }
    EXPECT_TRUE(buildSessAutoChunks({}).empty());
    // An exact multiple of 64 must not produce an empty chunk at the end.
    EXPECT_EQ(buildSessAutoChunks(std::vector<std::uint8_t>(64)).size(), 1u);
    EXPECT_EQ(buildSessAutoChunks(std::vector<std::uint8_t>(65)).size(), 2u);
    // A chunk of 0 would never advance; it is taken as 1.
    EXPECT_EQ(buildSessAutoChunks(std::vector<std::uint8_t>(3), 0).size(), 3u);
}

TEST(SessionChunks, PansCarryKnownEntriesOnly) {
    const std::vector<int> pos = {3, 14, -2, 6};
    const std::vector<bool> center = {false, true, false, true};
    const std::vector<std::uint8_t> side = {1, 0, 1, 1};
    const std::vector<bool> known = {true, true, true, false};
    // Each track's three bytes are side, position and centre flag, so track 0 reads 01 03 00. An
    // unknown track keeps its place as zeros, because the receiver can tell tracks apart only by
    // their order.
    const std::vector<Datagram> chunks = buildSessPanChunks(pos, center, side, known);
    ASSERT_EQ(chunks.size(), 1u);
    // pos 14 and -2 are clamped to 0…11; the unknown track reads 0 0 0.
    EXPECT_EQ(hex(chunks[0]), "01 1F 00 00 04 01 03 00 00 0B 01 01 00 00 00 00 00");

    const std::vector<Datagram> big = buildSessPanChunks(std::vector<int>(200, 5), std::vector<bool>(200, false),
                                                         std::vector<std::uint8_t>(200, 0),
                                                         std::vector<bool>(200, true));
    // 200 tracks give three full chunks and one of 8. A full chunk has 5 + 64 * 3 = 197 bytes, and
    // the last one starts at track 192, which is 00 C0.
    ASSERT_EQ(big.size(), 4u);
    EXPECT_EQ(big[0].size(), 197u);  // the largest pan chunk
    EXPECT_EQ(hex(Datagram(big[3].begin(), big[3].begin() + 5)), "01 1F 00 C0 08");
}

}  // namespace
}  // namespace krv
