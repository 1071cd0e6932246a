// The simulator against the real receiver over a private JACK server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestProcesses.h"

namespace krv::ptsim::test {
namespace {

// Starts a private JACK server, the receiver and the simulator, then polls the simulator's state
// over its control channel until both surfaces are in use. It then ends the receiver and polls
// again until both are offline. A reply that is not "ok" or does not parse yields a value without
// "surfaces", which both polls treat as "not yet" and ask again.
nlohmann::json state(PtsimProcess& sim) {
    std::string reply = sim.control("state");
    if (reply.rfind("ok ", 0) != 0) return nlohmann::json::object();
    return nlohmann::json::parse(reply.substr(3), nullptr, false);
}

bool bothInUse(const nlohmann::json& s) {
    if (!s.is_object() || !s.contains("surfaces")) return false;
    for (const auto& surface : s["surfaces"]) {
        // Being online is not enough: each surface must have counted at least three replies, so a
        // single answered ping does not pass.
        if (surface["online"] != true || surface["replies"].get<int>() < 3) return false;
    }
    return s["width"] == 16;
}

TEST(PtsimWithReceiver, TheReceiverAnswersTheSimulatorsPingsAndTheSurfacesAreInUse) {
    PrivateJackServer jack;
    ASSERT_TRUE(jack.start()) << "jackd did not come up";
    const std::string dir = uniqueDir("ptsim-receiver");
    Child receiver;
    ASSERT_TRUE(receiver.spawn({RECEIVER_BINARY, "--headless"}, dir + "/receiver.out",
                               {{"KRV_MIDI", "jack"},
                                {"KRV_NO_BONJOUR", "1"},
                                {"KRV_PORT", std::to_string(freeUdpPort())},
                                {"QT_QPA_PLATFORM", "offscreen"}}));
    PtsimProcess sim;
    ASSERT_TRUE(sim.start(PTSIM_BINARY,
                          {"--tracks", "20", "--ping-interval", "0.25", "--no-ptsl", "--jack-name", "ptsim-" + jack.name()},
                          dir));

    nlohmann::json last;
    // Each poll also stores the state it judged, so a timeout can print the last one seen.
    EXPECT_TRUE(waitUntil([&] { return bothInUse(last = state(sim)); }, 20s)) << "last state: " << last.dump();

    // Without the receiver nobody answers: both surfaces are dropped.
    receiver.terminate();
    // The key is checked before indexing because a failed state request gives a value without it;
    // such a poll counts as not yet dropped.
    EXPECT_TRUE(waitUntil([&] {
        auto s = state(sim);
        return s.contains("surfaces") && s["surfaces"][0]["online"] == false && s["surfaces"][1]["online"] == false;
    }, 10s));
    EXPECT_EQ(sim.terminate(), 0);
    removeIfPassed(dir);
}

}  // namespace
}  // namespace krv::ptsim::test
