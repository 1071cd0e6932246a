#include <gtest/gtest.h>

#include <random>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

class Flood : public ModelFixture {};

// A phone that sends as fast as it can, valid or not: the receiver keeps up and still answers hello.
TEST_F(Flood, AHundredThousandDatagramsFromTheOwnerLeaveTheReceiverAnswering) {
    start();
    auto owner = ownerPhone();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 12);
    for (int i = 0; i < 100000; ++i) {
        Bytes datagram(static_cast<std::size_t>(length(random)));
        for (auto& b : datagram) b = static_cast<std::uint8_t>(byte(random));
        // Half of them framed, so they reach the command decoder and the surfaces.
        if (i % 2 == 0 && datagram.size() >= 2) datagram[0] = 0x01;
        // Hellos would answer with the full state every time; the flood is about the other types.
        if (datagram.size() >= 2 && datagram[0] == 0x01 && datagram[1] == 0x00) datagram[1] = 0x26;
        if (datagram.empty()) datagram = {0x01, 0x26};
        owner->send(datagram);
        if (i % 1000 == 0) loop.runReady();
        if (i % 5000 == 0) background.runAll();
    }
    loop.runReady();
    background.runAll();
    pumpUntilQuiet(*owner);
    owner->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    bool replied = false;
    for (int i = 0; i < 100 && !replied; ++i) {
        loop.runReady();
        auto datagram = owner->receive(std::chrono::milliseconds(50));
        replied = datagram && *datagram == Bytes{0x01, 0x7F};
    }
    EXPECT_TRUE(replied);
}

}  // namespace
}  // namespace krv::test
