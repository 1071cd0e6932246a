#include <gtest/gtest.h>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

class PeriodicDriver : public ModelFixture {
protected:
    void SetUp() override { start(); }
    void pingA() { fromProTools(*surfaceA, {0x90, 0x00, 0x00}); }
    void pingB() { fromProTools(*surfaceB, {0x90, 0x00, 0x00}); }
    void tick() {
        model->driverTick();
        loop.runReady();
    }
};

TEST_F(PeriodicDriver, ProToolsLinkAndWindowWidthFollowThePings) {
    pingA();
    tick();
    EXPECT_TRUE(model->huiConnected);
    EXPECT_EQ(model->winW, 8);
    // The reconnect pan reset waits 0.8 s on a worker.
    EXPECT_DOUBLE_EQ(background.delays().back(), 0.8);

    pingB();
    tick();
    tick();
    EXPECT_EQ(model->winW, 16);
    EXPECT_EQ(countLog("✓ Second surface connected → 16-ch window"), 1);

    // Surface A silent for 2.0 s while B goes on: disconnected, and B alone never widens the window.
    clock.advance(2.0);
    pingB();
    tick();
    EXPECT_FALSE(model->huiConnected);
    EXPECT_EQ(model->winW, 8);
    EXPECT_EQ(countLog("Second surface lost → back to 8-ch window"), 1);
}

TEST_F(PeriodicDriver, AReconnectBringsSurfacesAndPhoneToTheLeftHalf) {
    model->setPanMode(true);
    pingA();
    tick();
    background.runAll();
    loop.runReady();
    EXPECT_FALSE(model->panRightMode);
    EXPECT_EQ(countLog("→ pan mode force-reset to Pan Left (SEND A→PAN)"), 1);  // surface A only: B is silent
}

TEST_F(PeriodicDriver, PhoneLinkDescriptionAndOwnerChangeReleasesHeldFaders) {
    auto owner = ownerPhone();
    tick();
    EXPECT_TRUE(model->iosConnected);
    EXPECT_EQ(model->iosClientDesc, "Connected (::ffff:127.0.0.1)");

    LoopbackPhone second(phonePort());
    second.send({0x01, 0x00, 9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(second.receive(), (Bytes{0x01, 0x7D}));  // busy
    tick();
    EXPECT_EQ(model->iosClientDesc, "Connected (::ffff:127.0.0.1) · 1 waiting");

    model->stripTouched[10] = true;
    const auto before = surfaceB->sent().size();
    second.send({0x01, 0x25});  // take-over request: no answer, the sender simply becomes the owner
    pumpUntilQuiet(second);
    tick();
    auto sent = surfaceB->sent();
    EXPECT_EQ(std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
              (std::vector<Bytes>{{0xB0, 0x0F, 0x02}, {0xB0, 0x2F, 0x00}}));
    EXPECT_FALSE(model->stripTouched[10]);
}

TEST_F(PeriodicDriver, ASilentPhoneStopsCountingAfterFiveSecondsAndItsHoldsAreDropped) {
    auto phone = ownerPhone();
    model->stripTouched[10] = true;
    clock.advance(4.9);
    tick();
    EXPECT_TRUE(model->iosConnected);
    clock.advance(0.1);
    const auto before = surfaceB->sent().size();
    tick();
    EXPECT_FALSE(model->iosConnected);
    EXPECT_FALSE(model->stripTouched[10]);
    EXPECT_EQ(surfaceB->sent().size(), before);  // no MIDI for a silent phone's holds
}

TEST_F(PeriodicDriver, FullResendEveryThirdTickWithAPhone) {
    auto phone = ownerPhone();
    std::vector<std::size_t> switchesPerTick;
    for (int i = 0; i < 3; ++i) {
        model->driverTick();
        switchesPerTick.push_back(ofType(pumpUntilQuiet(*phone), 19).size());
    }
    // Unchanged switches are sent only by the third tick's unconditional resend.
    EXPECT_EQ(switchesPerTick, (std::vector<std::size_t>{0, 0, 1}));
}

TEST_F(PeriodicDriver, MetersHoldThenFallOneStepPerTick) {
    auto phone = ownerPhone();
    ASSERT_TRUE(surfaceA->deliver(Bytes{0xA0, 0x00, 0x0C}));
    model->driverTick();  // the phone counts as connected from the next tick
    pumpUntilQuiet(*phone);
    clock.advance(0.17);
    model->meterTick();
    clock.advance(0.02);
    model->meterTick();
    model->meterTick();
    auto meters = ofType(pumpUntilQuiet(*phone), 17);
    ASSERT_EQ(meters.size(), 3u);
    EXPECT_EQ(meters[0].size(), 2u + 16u);
    EXPECT_EQ(meters[0][2], 12);
    EXPECT_EQ(meters[1][2], 11);
    EXPECT_EQ(meters[2][2], 10);
}

// Each of the 32 entries falls on its own age, hidden strips' too, and silent runs of entries stay
// silent; the phone gets the visible 16 after the step. Entries sit at the edges of runs of eight.
TEST_F(PeriodicDriver, EveryMeterEntryFallsOnItsOwnAge) {
    auto phone = ownerPhone();
    model->driverTick();
    pumpUntilQuiet(*phone);
    struct Entry {
        int index;
        std::uint8_t level;
        Seconds age;
        std::uint8_t after;
    };
    const Entry entries[] = {
        {0, 12, 0.19, 11}, {1, 12, 0.17, 12}, {2, 1, 9.0, 0},  {6, 0, 9.0, 0},   {7, 4, 0.5, 3},
        {8, 9, 0.3, 8},    {15, 0, 9.0, 0},   {23, 6, 0.1, 6}, {24, 2, 1.0, 1}, {31, 12, 60.0, 11},
    };
    std::array<std::uint8_t, meterEntryCount> expected{};
    {
        std::lock_guard lock(model->meterLock);
        model->meterCache.fill(0);
        model->meterUpdated.fill(clock.absoluteTime() - 60.0);
        for (const auto& e : entries) {
            model->meterCache[e.index] = e.level;
            model->meterUpdated[e.index] = clock.absoluteTime() - e.age;
            expected[e.index] = e.after;
        }
    }
    model->meterTick();
    {
        std::lock_guard lock(model->meterLock);
        for (int i = 0; i < meterEntryCount; ++i) EXPECT_EQ(model->meterCache[i], expected[i]) << "entry " << i;
    }
    auto meters = ofType(pumpUntilQuiet(*phone), 17);
    ASSERT_EQ(meters.size(), 1u);
    Bytes visible{0x01, 0x11};
    visible.insert(visible.end(), expected.begin(), expected.begin() + 16);
    EXPECT_EQ(meters[0], visible);
}

}  // namespace
}  // namespace krv::test
