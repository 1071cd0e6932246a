// Surfaces whose MIDI system is missing at start or goes away: waited for, logged once, made anew.
#include <gtest/gtest.h>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

const std::string createdLine = "✓ Virtual MIDI 'Korvane' + 'Korvane B' created (ch 1-8 + 9-16)";
const std::string waitingLine = "⏳ Waiting for MIDI (retrying every 2 s)";
const std::string lostLine = "⚠️ Virtual MIDI ports lost (the JACK server went away)";
const std::string missingLine = "✗ MIDI failed: no JACK server is running (JACK_DEFAULT_SERVER=studio)";
const Bytes ping{0x90, 0x00, 0x00};
const Bytes pingReply{0x90, 0x00, 0x7F};

class SurfaceRecovery : public ModelFixture {
protected:

    // Started with the watch driven by hand.
    void startWatchedByHand() {
        start();
        ASSERT_TRUE(model->surfaceWatch.active());
        model->surfaceWatch.cancel();
    }
    void tick() {
        model->surfaceWatchTick();
        loop.runReady();
    }
    void serverStops(MIDIBackendRecord& surface) {
        surface.clientStatus = midiStatusServerUnavailable;
        surface.unavailable = MIDIUnavailable{MIDIBackendKind::jack, "studio"};
    }
};

TEST_F(SurfaceRecovery, AMissingServerIsWaitedForQuietlyAndTheSurfacesComeWhenItDoes) {
    serverStops(*surfaceA);
    startWatchedByHand();
    EXPECT_EQ(countLog(missingLine), 1);
    EXPECT_EQ(countLog(waitingLine), 1);
    EXPECT_EQ(countLog(createdLine), 0);
    for (int i = 0; i < 3; ++i) tick();
    // Each tick really tried again, with a fresh backend, and said nothing more.
    EXPECT_EQ(surfaceA->backendsMade.load(), 4);
    EXPECT_EQ(countLog(missingLine), 1);
    EXPECT_EQ(countLog(waitingLine), 1);
    EXPECT_TRUE(surfaceB->steps().empty());

    surfaceA->clientStatus = 0;
    tick();
    EXPECT_EQ(countLog(createdLine), 1);
    EXPECT_EQ(background.delays(), (std::vector<Seconds>{0.0, 0.12, 0.24, 0.0, 0.12, 0.24}));
    fromProTools(*surfaceA, ping);
    EXPECT_EQ(surfaceA->sent().back(), pingReply);
    fromProTools(*surfaceB, ping);
    EXPECT_EQ(surfaceB->sent().back(), pingReply);
    // Running surfaces are left alone.
    tick();
    EXPECT_EQ(surfaceA->backendsMade.load(), 5);
    EXPECT_EQ(countLog(createdLine), 1);
}

TEST_F(SurfaceRecovery, PortsLostUnderARunningReceiverAreMadeAgainWhileThePhoneStaysServed) {
    startWatchedByHand();
    auto phone = ownerPhone();
    fromProTools(*surfaceA, ping);

    // The server stops: the ports are gone and no new client can be made yet.
    surfaceB->lost = true;
    serverStops(*surfaceA);
    tick();
    surfaceB->lost = false;
    EXPECT_EQ(countLog(lostLine), 1);
    EXPECT_EQ(countLog(missingLine), 1);
    EXPECT_EQ(countLog(waitingLine), 1);
    tick();
    EXPECT_EQ(countLog(missingLine), 1);

    // The phone link does not depend on the surfaces.
    phone->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(pumpUntil([&] { return phone->receive(std::chrono::milliseconds(20)).has_value(); }));

    // It starts again: both surfaces come back on new backends and answer Pro Tools.
    surfaceA->clientStatus = 0;
    tick();
    EXPECT_EQ(countLog(createdLine), 2);
    // One at start, then one per tick: the loss, the wait, the return.
    EXPECT_EQ(surfaceB->backendsMade.load(), 4);
    fromProTools(*surfaceB, ping);
    EXPECT_EQ(surfaceB->sent().back(), pingReply);

    // A second outage is told again, once.
    surfaceA->lost = true;
    tick();
    surfaceA->lost = false;
    EXPECT_EQ(countLog(lostLine), 2);
    EXPECT_EQ(countLog(createdLine), 3);
    EXPECT_EQ(countLog(waitingLine), 1);
}

TEST_F(SurfaceRecovery, APortTheSystemRefusesIsLoggedAndNotRetried) {
    surfaceB->sourceStatus = midiStatusPortCreateFailed;
    startWatchedByHand();
    EXPECT_EQ(countLog("✗ MIDI failed: MIDISourceCreate failed: -2"), 1);
    EXPECT_EQ(countLog(waitingLine), 0);
    tick();
    tick();
    EXPECT_EQ(surfaceB->backendsMade.load(), 1);
    EXPECT_EQ(countLog("✗ MIDI failed: MIDISourceCreate failed: -2"), 1);
    // Surface A keeps working.
    fromProTools(*surfaceA, ping);
    EXPECT_EQ(surfaceA->sent().back(), pingReply);
}

TEST_F(SurfaceRecovery, AnUnknownBackendChoiceIsWarnedAboutOnce) {
    environment["KRV_MIDI"] = "bogus";
    startWatchedByHand();
    EXPECT_EQ(countLog("⚠️ KRV_MIDI=bogus is not known (accepted values: jack, alsa); choosing automatically"), 1);
    EXPECT_EQ(countLog(createdLine), 1);
}

}  // namespace
}  // namespace krv::test
