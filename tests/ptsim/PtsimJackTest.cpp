// The simulator against a stand-in receiver over a private JACK server: it finds ports that appear
// after it, pings both surfaces, shows strip data, banks both surfaces, drops a silent surface and
// reconnects when the receiver's ports come back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestProcesses.h"

namespace krv::ptsim::test {
namespace {

constexpr int kA = 0, kB = 1;

nlohmann::json state(PtsimProcess& sim) {
    std::string reply = sim.control("state");
    if (reply.rfind("ok ", 0) != 0) return {};
    return nlohmann::json::parse(reply.substr(3), nullptr, false);
}

// Asks for a refresh only from the second call on, so the first showing is the simulator's own.
struct RefreshAfterAFirstWait {
    PtsimProcess& sim;
    int calls = 0;
    void operator()() {
        if (calls++ > 0) sim.control("refresh");
    }
};

TEST(PtsimOverJack, FindsPingsAndDrivesTheReceiversSurfaces) {
    std::string dir = uniqueDir("ptsim-e2e");
    PrivateJackServer jack;
    ASSERT_TRUE(jack.start(dir + "/jackd.out")) << "jackd did not come up";
    PtsimProcess sim;
    // Tidy HUI: the stand-in matches whole messages as a tidy host sends them.
    ASSERT_TRUE(sim.start(PTSIM_BINARY, {"--tracks", "20", "--ping-interval", "0.2", "--no-ptsl", "--no-quirks", "--jack-name", "ptsim-" + jack.name()}, dir));
    ASSERT_TRUE(sim.waitLog("\"ev\":\"jack-open\"", 10s));

    // The receiver's ports appear after the simulator.
    ReceiverStandIn receiver;
    ASSERT_TRUE(receiver.open("standin1"));
    ASSERT_TRUE(eventually(RefreshAfterAFirstWait{sim}, [&] { return receiver.display(kA, 0) == "T001" && receiver.display(kB, 7) == "T016"; }, 15s))
        << "strip data never arrived";
    EXPECT_GT(receiver.pings(kA), 0);
    EXPECT_GT(receiver.pings(kB), 0);
    auto s = state(sim);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["width"], 16);
    EXPECT_EQ(s["surfaces"][0]["online"], true);
    EXPECT_EQ(s["surfaces"][1]["linked"], true);
    EXPECT_GT(s["surfaces"][1]["replies"].get<int>(), 0);

    // Bank forward pressed on surface A moves both surfaces to the last bank.
    // Pressed again only if the press was lost: at the last bank a further press changes nothing.
    ASSERT_TRUE(eventually([&] { receiver.press(kA, 0x0A, 3); },
                           [&] { return receiver.display(kA, 0) == "T017" && receiver.display(kB, 0) == "    "; }, 10s));
    EXPECT_TRUE(sim.waitLog("\"ev\":\"bank\",\"cause\":\"bank-forward\",\"from\":0,\"to\":16", 2s));

    // A mute made "in Pro Tools" lights the strip's LED.
    EXPECT_TRUE(eventually([&] { EXPECT_EQ(sim.control("mute 16 on"), "ok"); },
                           [&] { return receiver.received(kA, {0xB0, 0x2C, 0x42}); }, 10s));
    EXPECT_EQ(sim.control("mute 99 on").rfind("error ", 0), 0u);

    // Surface B stops answering: dropped, and the window narrows to eight.
    receiver.setAnswering(kB, false);
    ASSERT_TRUE(waitUntil([&] { return state(sim)["surfaces"][1]["online"] == false; }, 5s));
    EXPECT_EQ(state(sim)["width"], 8);

    // The receiver restarts: the simulator finds the new ports and shows the strips again.
    receiver.close();
    ReceiverStandIn restarted;
    ASSERT_TRUE(restarted.open("standin2"));
    // The simulator notices the new ports even when the old ones vanished within the drop time, and
    // waits for the new surface to answer before it shows the strips again.
    EXPECT_TRUE(waitUntil([&] { return sim.countLog("\"ev\":\"surface-linked\",\"surface\":\"A\"") >= 2; }, 10s));
    EXPECT_TRUE(eventually(RefreshAfterAFirstWait{sim}, [&] { return restarted.display(kA, 0) == "T017" && restarted.display(kB, 0) == "    "; }, 15s))
        << "A strip 0 shows " << restarted.display(kA, 0).value_or("nothing") << ", B strip 0 shows "
        << restarted.display(kB, 0).value_or("nothing");

    EXPECT_EQ(sim.terminate(), 0) << "SIGTERM ends the simulator cleanly";
    EXPECT_TRUE(sim.waitLog("\"ev\":\"stopped\"", 1s));
    removeIfPassed(dir);
}

}  // namespace
}  // namespace krv::ptsim::test
