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

// A million pings from Pro Tools in 30 s (the engine writes a line for the first and every tenth):
// the log, and standard output with it, stays under a thousand lines, and the summaries account
// for every line held back.
TEST_F(Flood, AMillionPingsIn30SecondsLeaveFewerThanAThousandLogLines) {
    start();
    const std::size_t before = stdoutLines().size();
    constexpr long pings = 1'000'000;
    constexpr Seconds span = 30.0;
    const Bytes ping{0x90, 0x00, 0x00};
    Seconds sinceFlush = 0;
    for (long i = 0; i < pings; ++i) {
        ASSERT_TRUE(surfaceA->deliver(ping));
        clock.advance(span / pings);
        sinceFlush += span / pings;
        if (sinceFlush >= 0.4) {  // the driver tick's cadence
            sinceFlush = 0;
            model->flushLogSummaries();
            loop.runReady();
        }
        if (i % 20000 == 0) surfaceA->clearSent();
    }
    clock.advance(LogLimiter::window);
    model->flushLogSummaries();
    loop.runReady();

    const auto all = stdoutLines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    long shownPings = 0;
    long summarized = 0;
    for (const auto& line : lines) {
        if (line.rfind("♥ ping #", 0) == 0) ++shownPings;
        if (line.rfind("… ", 0) == 0 && line.find("(last: ♥ ping #") != std::string::npos) {
            summarized += std::stol(line.substr(std::string("… ").size()));
        }
    }
    EXPECT_LT(lines.size(), 1000U);
    EXPECT_GT(summarized, 0);
    EXPECT_EQ(shownPings + summarized, pings / 10 + 1);
    // The window's list shows the same lines as standard output, its newest last.
    ASSERT_FALSE(model->logLines.empty());
    EXPECT_EQ(model->logLines.back(), lines.back());
}

}  // namespace
}  // namespace krv::test
