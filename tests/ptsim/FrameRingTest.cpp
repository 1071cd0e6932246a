// The ring between the JACK process callback and the simulator's threads: frames come out whole and
// in order across the wrap-around, and a frame that does not fit is refused whole.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FrameRing.h"

namespace krv::ptsim {
namespace {

TEST(FrameRing, FramesSurviveTheWrapAroundInOrder) {
    FrameRing ring(16);  // a 5-byte frame (3 header + 2) wraps every few pushes
    for (int i = 0; i < 50; ++i) {
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3)};
        ASSERT_TRUE(ring.push(static_cast<std::uint8_t>(i % 2), data, 2));
        std::uint8_t tag = 0xFF;
        std::size_t size = 0;
        ASSERT_TRUE(ring.front(tag, size));
        EXPECT_EQ(tag, i % 2);
        ASSERT_EQ(size, 2u);
        std::uint8_t out[2] = {};
        ring.pop(out);
        EXPECT_EQ(out[0], data[0]);
        EXPECT_EQ(out[1], data[1]);
    }
    std::uint8_t tag = 0;
    std::size_t size = 0;
    EXPECT_FALSE(ring.front(tag, size));
}

TEST(FrameRing, AFrameThatDoesNotFitIsRefusedWhole) {
    FrameRing ring(16);
    const std::uint8_t data[13] = {0xF0, 0, 0, 0x66, 5, 0, 0x10, 0, 'T', '0', '0', '1', 0xF7};
    ASSERT_TRUE(ring.push(0, data, 13));   // 16 bytes: full
    EXPECT_FALSE(ring.push(1, data, 1));
    std::uint8_t out[13] = {};
    ring.pop(out);
    EXPECT_EQ(out[12], 0xF7);
    EXPECT_TRUE(ring.push(1, data, 1));
}

// A side that finds the ring full (or empty) spins a little, then sleeps: on a loaded machine the
// other side may share its core, and a pure spin would hold that core for a whole time slice each time.
void backOff(int& spins) {
    if (++spins < 64) return;
    spins = 0;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

TEST(FrameRing, OneProducerAndOneConsumerOnTwoThreads) {
    FrameRing ring(64);
    constexpr int kCount = 20000;
    std::thread producer([&] {
        int spins = 0;
        for (int i = 0; i < kCount;) {
            const std::uint8_t data[3] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x7F};
            if (ring.push(0, data, 3)) {
                ++i;
            } else {
                backOff(spins);
            }
        }
    });
    int expected = 0;
    int spins = 0;
    while (expected < kCount) {
        std::uint8_t tag = 0;
        std::size_t size = 0;
        if (!ring.front(tag, size)) {
            backOff(spins);
            continue;
        }
        ASSERT_EQ(size, 3u);
        std::uint8_t out[3] = {};
        ring.pop(out);
        ASSERT_EQ(out[0] | (out[1] << 8), expected & 0xFFFF);
        ++expected;
    }
    producer.join();
}

}  // namespace
}  // namespace krv::ptsim
