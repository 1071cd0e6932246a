/*
 * Follows a receiver through its start: the UDP port comes first, then surface A, then surface B,
 * then their presence announcements, with the timers running even if a surface fails. Tests set
 * the environment before create(), which copies it into the model. They use the fixture's start()
 * when a quiet, settled model is wanted, and create() with model->start() when timers, queued work
 * or a held-back start must be seen untouched. Outcomes are read mainly from exact log lines and
 * from the steps recorded by each surface.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

class StartSequence : public ModelFixture {};

// One line covers both surfaces, so a count of 0 shows that the pair was not made and a count of 1
// that it was made just once.
const std::string createdLine = "✓ Virtual MIDI 'Korvane' + 'Korvane B' created (ch 1-8 + 9-16)";

TEST_F(StartSequence, RunsOnceAndLogsEachStep) {
    start();
    // The second call must change nothing: each log line stays at one and each surface at the
    // three steps of a single creation.
    model->start();
    loop.runReady();
    EXPECT_EQ(countLog(createdLine), 1);
    EXPECT_EQ(countLog("✓ UDP listening on :" + std::to_string(phonePort())), 1);
    EXPECT_EQ(countLog("⚠️ Bonjour advertising off (KRV_NO_BONJOUR is set)"), 1);
    EXPECT_NE(model->localIP, "?");
    EXPECT_EQ(surfaceA->steps().size(), 3u);
    EXPECT_EQ(surfaceB->steps().size(), 3u);
}

TEST_F(StartSequence, AnnouncesPresenceThreeTimesOnEachSurface) {
    start();
    // The delays stay listed after start() has run the tasks. The three announcements of a surface
    // are queued together, each timed from the same moment rather than from the one before.
    EXPECT_EQ(background.delays(), (std::vector<Seconds>{0.0, 0.12, 0.24, 0.0, 0.12, 0.24}));
    // Nothing new may be sent here: three FF packets in all show that no announcement queues
    // itself again.
    background.runAll();
    for (auto* surface : {surfaceA.get(), surfaceB.get()}) {
        EXPECT_EQ(surface->sent(), (std::vector<Bytes>{{0xFF}, {0xFF}, {0xFF}}));
    }
}

TEST_F(StartSequence, SurfaceAFailingStopsSurfaceBButNotTheTimersOrTheLink) {
    surfaceA->clientStatus = -1;
    create();
    // Started directly because the fixture's start() would cancel the two timers and empty the
    // background queue, both of which are checked below.
    model->start();
    loop.runReady();
    EXPECT_EQ(countLog("✗ MIDI failed: MIDIClientCreateWithBlock failed: -1"), 1);
    EXPECT_EQ(countLog(createdLine), 0);
    EXPECT_TRUE(surfaceB->steps().empty());
    EXPECT_EQ(background.pendingCount(), 0u);  // no presence announcement
    EXPECT_TRUE(model->timer.active());
    EXPECT_TRUE(model->meterTimer.active());
    EXPECT_EQ(countLog("✓ UDP listening on :" + std::to_string(phonePort())), 1);
}

TEST_F(StartSequence, SurfaceBFailingKeepsSurfaceAWorking) {
    surfaceB->sourceStatus = -2;
    start();
    EXPECT_EQ(countLog("✗ MIDI failed: MIDISourceCreate failed: -2"), 1);
    // A note-on 90 00 00 is the ping, and the 7F reply proves that surface A still works after B
    // failed.
    fromProTools(*surfaceA, {0x90, 0x00, 0x00});
    EXPECT_EQ(surfaceA->sent().back(), (Bytes{0x90, 0x00, 0x7F}));
}

// A second receiver must not add a second set of MIDI ports: it waits for the port, then starts.
TEST_F(StartSequence, ATakenPortHoldsBackTheSurfacesUntilItIsFree) {
    auto squatter = std::make_unique<LoopbackPhone>(0);  // any bound socket: take its port for the receiver
    const std::uint16_t taken = squatter->port();
    environment["KRV_PORT"] = std::to_string(taken);
    create();
    model->start();
    loop.runReady();
    const std::string failed = "✗ UDP failed: bind: Address already in use (port " + std::to_string(taken) +
                               ") — another receiver may be running; waiting for the port to be free, and creating "
                               "no MIDI ports until then";
    EXPECT_EQ(countLog(failed), 1);
    EXPECT_EQ(countLog(createdLine), 0);
    EXPECT_TRUE(surfaceA->steps().empty());
    EXPECT_TRUE(surfaceB->steps().empty());
    EXPECT_TRUE(model->waitingForPort);

    // Still taken at the next tries: nothing more is logged.
    const auto waitUntil = [&](const std::function<bool()>& done, std::chrono::seconds deadline) {
        // Works in real time, since the port is retried while the loop runs. The condition is
        // evaluated once more at the end, so one that comes true right at the deadline still
        // counts.
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop.runReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    // The condition never holds, so this spends the full three seconds giving retries the chance
    // to log or create something.
    waitUntil([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(countLog(failed), 1);
    EXPECT_TRUE(surfaceA->steps().empty());

    // Destroying the socket frees the port, and a later retry must then bind it and create the
    // surfaces.
    squatter.reset();
    ASSERT_TRUE(waitUntil([&] { return countLog(createdLine) == 1; }, std::chrono::seconds(5)));
    EXPECT_FALSE(model->waitingForPort);
    EXPECT_EQ(countLog("✓ UDP listening on :" + std::to_string(taken)), 1);
    EXPECT_EQ(surfaceA->steps().size(), 3u);
    EXPECT_EQ(surfaceB->steps().size(), 3u);
    EXPECT_EQ(countLog(failed), 1);
    LoopbackPhone phone(taken);
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(phone.receive().has_value());  // the hello reply: the link serves now
}

TEST_F(StartSequence, AnUnusableKrvPortIsOneWarningWithTheValueAndTheDefaultPort) {
    for (const std::string value : {"abc", "70000", "-1", "", "52700x"}) {
        environment["KRV_PORT"] = value;
        create();
        model->start();
        loop.runReady();
        // For "52700x" the port alone proves nothing, because reading just the leading digits
        // would give the same number. The warning checked next is what shows that the value was
        // rejected.
        EXPECT_EQ(model->port, 52700) << value;
        EXPECT_EQ(countLog("⚠ KRV_PORT=\"" + value + "\" is not a port number (0-65535); using 52700"), 1) << value;
        const auto warnings = std::count_if(model->logLines.begin(), model->logLines.end(),
                                            [](const std::string& l) { return l.find("KRV_PORT") != std::string::npos; });
        EXPECT_EQ(warnings, 1) << value;
        // Each round uses the same default port, so this model has to let go of it before the next
        // one starts.
        model->shutdown();
        model.reset();
        loop.runReady();
    }
}

TEST_F(StartSequence, AValidPortIsNotWarnedAboutAndPortZeroLogsThePortItGot) {
    start();
    // The fixture asks for port 0, which is valid and lets the system choose. The log has to name
    // the chosen port, as 0 would be no use to a phone.
    const std::uint16_t bound = model->udp->boundPort();
    EXPECT_NE(bound, 0);
    EXPECT_EQ(countLog("✓ UDP listening on :" + std::to_string(bound)), 1);
    EXPECT_EQ(countLog("✓ UDP listening on :0"), 0);
    EXPECT_TRUE(std::none_of(model->logLines.begin(), model->logLines.end(),
                             [](const std::string& l) { return l.find("KRV_PORT") != std::string::npos; }));
}

}  // namespace
}  // namespace krv::test
