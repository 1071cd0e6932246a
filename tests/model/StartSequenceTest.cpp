#include <gtest/gtest.h>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

class StartSequence : public ModelFixture {};

const std::string createdLine = "✓ Virtual MIDI 'Korvane' + 'Korvane B' created (ch 1-8 + 9-16)";

TEST_F(StartSequence, RunsOnceAndLogsEachStep) {
    start();
    model->start();
    loop.runReady();
    EXPECT_EQ(countLog(createdLine), 1);
    EXPECT_EQ(countLog("✓ UDP listening on :0"), 1);
    EXPECT_EQ(countLog("⚠️ Bonjour advertising off (KRV_NO_BONJOUR experimental mode)"), 1);
    EXPECT_NE(model->localIP, "?");
    EXPECT_EQ(surfaceA->steps().size(), 3u);
    EXPECT_EQ(surfaceB->steps().size(), 3u);
}

TEST_F(StartSequence, AnnouncesPresenceThreeTimesOnEachSurface) {
    start();
    EXPECT_EQ(background.delays(), (std::vector<Seconds>{0.0, 0.12, 0.24, 0.0, 0.12, 0.24}));
    background.runAll();
    for (auto* surface : {surfaceA.get(), surfaceB.get()}) {
        EXPECT_EQ(surface->sent(), (std::vector<Bytes>{{0xFF}, {0xFF}, {0xFF}}));
    }
}

TEST_F(StartSequence, SurfaceAFailingStopsSurfaceBButNotTheTimersOrTheLink) {
    surfaceA->clientStatus = -1;
    create();
    model->start();
    loop.runReady();
    EXPECT_EQ(countLog("✗ MIDI failed: MIDIClientCreateWithBlock failed: -1"), 1);
    EXPECT_EQ(countLog(createdLine), 0);
    EXPECT_TRUE(surfaceB->steps().empty());
    EXPECT_EQ(background.pendingCount(), 0u);  // no presence announcement
    EXPECT_TRUE(model->timer.active());
    EXPECT_TRUE(model->meterTimer.active());
    EXPECT_EQ(countLog("✓ UDP listening on :0"), 1);
}

TEST_F(StartSequence, SurfaceBFailingKeepsSurfaceAWorking) {
    surfaceB->sourceStatus = -2;
    start();
    EXPECT_EQ(countLog("✗ MIDI failed: MIDISourceCreate failed: -2"), 1);
    fromProTools(*surfaceA, {0x90, 0x00, 0x00});
    EXPECT_EQ(surfaceA->sent().back(), (Bytes{0x90, 0x00, 0x7F}));
}

TEST_F(StartSequence, ATakenPortIsLoggedAndTheRestStillStarts) {
    LoopbackPhone squatter(0);  // any bound socket: take its port for the receiver
    environment["KRV_PORT"] = std::to_string(squatter.port());
    create();
    model->start();
    loop.runReady();
    const std::string prefix = "✗ UDP failed: bind: ";
    EXPECT_TRUE(std::any_of(model->logLines.begin(), model->logLines.end(),
                            [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    EXPECT_EQ(countLog(createdLine), 1);
}

}  // namespace
}  // namespace krv::test
