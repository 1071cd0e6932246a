// The AT-SPI backend where a session bus is configured but nothing answers on it (a stale address
// after a desktop session ended): never trusted for long, and every reader gives up within its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ax/AtspiAccessibility.h"
#include "ax/AtspiModuleLoader.h"
#include "ax/PTMixComments.h"
#include "ax/PTReconnector.h"
#include "ax/PTTrackList.h"
#include "ax/Sleeper.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AtspiWithoutBus, NotTrustedOnceProbedAndEveryReaderEndsQuickly) {
    ASSERT_TRUE(atspiBusConfigured()) << "the test's environment names a bus address";
    auto ax = makeAtspiAccessibility();
    const auto deadline = Clock::now() + 8s;
    while (ax->isProcessTrusted() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ax->isProcessTrusted()) << "the unreachable bus was still taken as reachable";

    const auto started = Clock::now();
    EXPECT_EQ(PTTrackList::read(*ax), std::nullopt);
    EXPECT_EQ(PTMixComments::read(*ax, {"Kick"}), std::nullopt);
    ThreadSleeper sleeper;
    EXPECT_EQ(PTReconnector::run(*ax, sleeper), "✗ Pro Tools is not running");
    EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace krv
