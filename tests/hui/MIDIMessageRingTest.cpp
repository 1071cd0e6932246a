// The byte ring that carries sends to the JACK process callback: whole messages in order,
// across the wrap, and nothing half-stored when one does not fit.
#include "hui/MIDIMessageRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pop(MIDIMessageRing& ring) {
    Bytes out(ring.frontSize());
    ring.popInto(out);
    return out;
}

TEST(MIDIMessageRing, MessagesComeOutWholeAndInOrderAcrossTheWrap) {
    // 16 bytes: a 3-byte message takes 5, so the third and later ones straddle the end.
    MIDIMessageRing ring(16);
    for (std::uint8_t i = 0; i < 20; ++i) {
        const Bytes first{0x90, i, 0x7F};
        const Bytes second{0xB0, i};
        ASSERT_TRUE(ring.push(first)) << int(i);
        ASSERT_TRUE(ring.push(second)) << int(i);
        EXPECT_EQ(pop(ring), first);
        EXPECT_EQ(pop(ring), second);
        EXPECT_EQ(ring.frontSize(), 0u);
    }
}

TEST(MIDIMessageRing, RefusesWhatCannotBeStoredWhole) {
    struct Case {
        const char* what;
        std::size_t queuedFirst;  // bytes of a message already waiting
        std::size_t size;
        bool stored;
    };
    for (const auto& c : {Case{"empty", 0, 0, false}, Case{"exactly the free space", 0, 14, true},
                          Case{"one byte over the free space", 0, 15, false},
                          Case{"larger than the free space left", 6, 9, false},
                          Case{"fits beside the waiting one", 6, 6, true}}) {
        MIDIMessageRing ring(16);
        const Bytes waiting(c.queuedFirst, 0x11);
        if (!waiting.empty()) {
            ASSERT_TRUE(ring.push(waiting)) << c.what;
        }
        const Bytes message(c.size, 0x22);
        EXPECT_EQ(ring.push(message), c.stored) << c.what;
        if (!waiting.empty()) {
            EXPECT_EQ(pop(ring), waiting) << c.what;
        }
        EXPECT_EQ(ring.frontSize(), c.stored ? c.size : 0u) << c.what;
    }
    MIDIMessageRing large(1 << 17);
    EXPECT_FALSE(large.push(Bytes(MIDIMessageRing::maxMessageBytes + 1, 0xF0)));
    EXPECT_TRUE(large.push(Bytes(MIDIMessageRing::maxMessageBytes, 0xF0)));
}

TEST(MIDIMessageRing, DropSkipsOneMessageAndFreesItsRoom) {
    MIDIMessageRing ring(16);
    ASSERT_TRUE(ring.push(Bytes(6, 1)));
    ASSERT_TRUE(ring.push(Bytes(6, 2)));
    EXPECT_FALSE(ring.push(Bytes(1, 3)));
    ring.drop();
    EXPECT_TRUE(ring.push(Bytes(1, 3)));
    EXPECT_EQ(pop(ring), Bytes(6, 2));
    EXPECT_EQ(pop(ring), Bytes(1, 3));
}

// One sender thread, one reader thread: every message arrives once, whole and in order.
// A side that finds the ring full (or empty) spins a little, then sleeps: on a loaded machine each
// yield can cost a whole time slice, and thousands of them outlast the test's deadline.
void backOff(int& spins) {
    if (++spins < 64) return;
    spins = 0;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

TEST(MIDIMessageRing, AProducerAndAConsumerOnTwoThreadsLoseAndTearNothing) {
    constexpr int count = 20000;
    MIDIMessageRing ring(64);
    std::thread producer([&] {
        int spins = 0;
        for (int i = 0; i < count; ++i) {
            const Bytes message(1 + i % 7, static_cast<std::uint8_t>(i));
            while (!ring.push(message)) backOff(spins);
        }
    });
    int next = 0;
    int spins = 0;
    while (next < count) {
        if (ring.frontSize() == 0) {
            backOff(spins);
            continue;
        }
        const Bytes message = pop(ring);
        ASSERT_EQ(message, Bytes(1 + next % 7, static_cast<std::uint8_t>(next))) << next;
        ++next;
    }
    producer.join();
}

}  // namespace
}  // namespace krv
