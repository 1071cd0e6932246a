// The model's bank-tracking and automation-mode operations on recording MIDI backends, without real waits
// where the rule allows it: preconditions, resets, localisation, the poll guard and its spacing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bank/BankTiming.h"
#include "model/ModelFixture.h"
#include "runtime/JobBoard.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t edgeOn = 0x40;

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

std::vector<std::string> generatedMap(int n) {
    std::vector<std::string> map;
    for (int i = 0; i < n; ++i) map.push_back("T" + std::to_string(i));
    return map;
}

class BankModel : public ModelFixture {
protected:
    void SetUp() override {
        start();
        model->hui->sleep = [](Seconds) {};
        model->huiB->sleep = [](Seconds) {};
    }

    void TearDown() override {
        drainAutoQueue();
        ModelFixture::TearDown();
    }

    // Runs the main loop until every job queued on the automation queue so far has finished: a job
    // waiting for a main-thread step must not meet a queue shutdown.
    void drainAutoQueue() {
        if (!model) return;
        auto done = std::make_shared<std::atomic<bool>>(false);
        model->autoQueue->post([done] { *done = true; });
        pump([&] { return done->load(); }, 20s);
    }

    template <class Pred>
    bool pump(Pred done, std::chrono::milliseconds deadline = 5s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            loop.runReady();
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        loop.runReady();
        return true;
    }

    // The window shows `window` on its first strips and the map is `map`, bank at `offset`.
    void showSession(const std::vector<std::string>& map, const std::vector<std::string>& window, int offset) {
        model->trackMap = map;
        for (std::size_t s = 0; s < 16; ++s) model->nameCache[s] = s < window.size() ? window[s] : "";
        model->bankOffset = offset;
    }

    // The switch pairs sent to a surface: (zone, port byte) in order.
    static std::vector<std::pair<int, int>> switchPairs(const MIDIBackendRecord& surface) {
        std::vector<std::pair<int, int>> pairs;
        const auto sent = surface.sent();
        for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
            const auto& a = sent[i];
            const auto& b = sent[i + 1];
            if (a.size() == 3 && b.size() == 3 && a[0] == 0xB0 && a[1] == 0x0F && b[0] == 0xB0 && b[1] == 0x2F) {
                pairs.emplace_back(a[2], b[2]);
                ++i;
            }
        }
        return pairs;
    }

    std::size_t diagnostics() const {
        const auto lines = stdoutLines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("[DIAG]", 0) == 0; }));
    }

    static int countPair(const MIDIBackendRecord& surface, int zone, int portByte) {
        const auto pairs = switchPairs(surface);
        return static_cast<int>(std::count(pairs.begin(), pairs.end(), std::pair{zone, portByte}));
    }
};

TEST_F(BankModel, ResetForBankMoveForgetsEveryPerStripTransient) {
    for (int s = 0; s < 16; ++s) {
        model->muteLastEdge[s] = model->muteBlinkUntil[s] = model->recLastEdge[s] = model->recBlinkUntil[s] = 5.0;
        model->muteShortStreak[s] = model->recShortStreak[s] = 3;
        model->panSeekTarget[s] = 7;
        model->autoModeCache[s] = 2;
    }
    model->muteRawOn[4] = true;  // not transient: the LED is still lit on the new track until it says otherwise
    model->resetForBankMove();
    for (int s = 0; s < 16; ++s) {
        EXPECT_EQ(model->muteLastEdge[s], distantPast) << s;
        EXPECT_EQ(model->muteBlinkUntil[s], distantPast) << s;
        EXPECT_EQ(model->recLastEdge[s], distantPast) << s;
        EXPECT_EQ(model->recBlinkUntil[s], distantPast) << s;
        EXPECT_EQ(model->muteShortStreak[s], 0) << s;
        EXPECT_EQ(model->recShortStreak[s], 0) << s;
        EXPECT_FALSE(model->panSeekTarget[s].has_value()) << s;
        EXPECT_EQ(model->autoModeCache[s], 0) << s;
    }
    EXPECT_TRUE(model->muteRawOn[4]);
}

TEST_F(BankModel, RelocalizeKeepsThePositionWithoutAMapAndLosesItWhenTheWindowIsAmbiguous) {
    showSession({}, names({"A", "B"}), 5);
    model->relocalize();
    EXPECT_EQ(model->bankOffset, 5);

    showSession(names({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}), names({"C", "D", "E", "F", "G", "H", "I", "J"}), -1);
    model->relocalize();
    EXPECT_EQ(model->bankOffset, 2);

    // The window's eight names stand at two places in the map.
    showSession(names({"A", "B", "C", "D", "E", "F", "G", "H", "A", "B", "C", "D", "E", "F", "G", "H"}),
                names({"A", "B", "C", "D", "E", "F", "G", "H"}), 0);
    model->relocalize();
    EXPECT_EQ(model->bankOffset, -1);
    EXPECT_EQ(diagnostics(), 0u);  // no KRV_DEBUG: no diagnostic

    // A seek owns the position meanwhile.
    showSession(names({"A", "B", "C"}), names({"B", "C"}), 0);
    model->seeking = true;
    model->relocalize();
    EXPECT_EQ(model->bankOffset, 0);
}

class BankModelDebug : public BankModel {
protected:
    void SetUp() override {
        environment["KRV_DEBUG"] = "";
        BankModel::SetUp();
    }
};

TEST_F(BankModelDebug, EveryFailedRelocalizePrintsOneDiagnosticOnStandardOutputOnly) {
    showSession(names({"Kick", "Snr"}), names({"Gtr", ""}), 0);
    model->winW = 8;
    const auto logBefore = model->logLines;
    const std::size_t stdoutBefore = stdoutLines().size();
    model->relocalize();
    model->relocalize();
    const std::string expected =
        "[DIAG] locate=-1 win=8 map(2)=[\"Kick\", \"Snr\"] window=[\"Gtr\", \"\", \"\", \"\", \"\", \"\", \"\", \"\"]";
    const auto lines = stdoutLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(stdoutBefore), lines.end()),
              (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(model->logLines, logBefore);

    showSession(names({"Kick", "Snr"}), names({"Kick", "Snr"}), -1);
    model->relocalize();
    EXPECT_EQ(model->bankOffset, 0);
    EXPECT_EQ(diagnostics(), 2u);
}

TEST_F(BankModel, BankMoveIgnoresUnknownPortsAndPressesDirectlyWithoutAMap) {
    const std::size_t pendingBefore = background.pendingCount();
    const std::size_t sentBefore = surfaceA->sent().size();
    model->bankMove(7);
    model->bankMove(-1);
    loop.runReady();
    EXPECT_EQ(background.pendingCount(), pendingBefore);
    EXPECT_EQ(surfaceA->sent().size(), sentBefore);

    model->autoModeCache[3] = 4;
    model->panSeekTarget[3] = 9;
    model->muteBlinkUntil[3] = clock.now() + 10;
    model->bankMove(3);
    // The caches are cleared at once, without waiting for the press.
    EXPECT_EQ(model->autoModeCache[3], 0);
    EXPECT_FALSE(model->panSeekTarget[3].has_value());
    EXPECT_EQ(model->muteBlinkUntil[3], distantPast);
    EXPECT_EQ(countPair(*surfaceA, 0x0A, edgeOn + 3), 0);
    background.runAll();
    EXPECT_EQ(countPair(*surfaceA, 0x0A, edgeOn + 3), 1);
    EXPECT_EQ(countPair(*surfaceA, 0x0A, 3), 1);
    EXPECT_EQ(countPair(*surfaceB, 0x0A, edgeOn + 3), 0);
    EXPECT_FALSE(model->seeking);
}

// Presses while no map is there add up, so they cannot be folded: a flood of them is capped, the
// oldest go, and the drops are logged once per window with a summary, not once each.
TEST_F(BankModel, AFloodOfBankPressesWithoutAMapIsCappedAndItsDropsLoggedOnce) {
    const std::size_t pendingBefore = background.pendingCount();
    for (int i = 0; i < 100; ++i) model->bankMove(i % 2 == 0 ? 3 : 2);
    loop.runReady();
    EXPECT_EQ(model->pressJobs.waiting(), ReceiverModel::pressJobCapacity);
    EXPECT_EQ(model->pressJobs.droppedCount(), 100 - ReceiverModel::pressJobCapacity);
    EXPECT_EQ(background.pendingCount() - pendingBefore, ReceiverModel::pressJobCapacity);
    const auto lines = stdoutLines();
    const auto drops = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("⚠ Too much work queued, dropped: bank press", 0) == 0;
    });
    EXPECT_EQ(drops, LogLimiter::linesPerWindow);
    background.runAll();
    // The newest sixteen were pressed: eight of each button, in the order they came.
    EXPECT_EQ(countPair(*surfaceA, 0x0A, edgeOn + 3), 8);
    EXPECT_EQ(countPair(*surfaceA, 0x0A, edgeOn + 2), 8);
    clock.advance(LogLimiter::window);
    model->flushLogSummaries();
    const auto after = stdoutLines();
    EXPECT_EQ(after.back(), "… " + std::to_string(100 - ReceiverModel::pressJobCapacity - LogLimiter::linesPerWindow) +
                                " more (last: ⚠ Too much work queued, dropped: bank press 84)");
}

TEST_F(BankModel, BankMoveWithAMapAndAKnownPositionSeeksByTheButtonsDelta) {
    model->huiConnected = true;
    showSession(generatedMap(40), {}, 16);
    struct Case {
        int port;
        int target;
    };
    for (const Case c : {Case{0, 15}, Case{1, 8}, Case{2, 17}, Case{3, 24}}) {
        model->bankMove(c.port);
        std::lock_guard lock(model->seekLock);
        EXPECT_EQ(model->seekTarget, c.target) << c.port;
    }
    // One worker serves every press.
    EXPECT_TRUE(model->seeking);
    EXPECT_EQ(background.pendingCount(), 1u);
    EXPECT_EQ(countPair(*surfaceA, 0x0A, edgeOn + 3), 0);
}

TEST_F(BankModel, SeekRequestsAreIgnoredUnlessConnectedIdleAndTheMapIsWiderThanTheWindow) {
    struct Case {
        const char* what;
        bool connected;
        bool calibrating;
        bool groupApplying;
        int winW;
        int mapSize;
    };
    const Case cases[] = {
        {"not connected", false, false, false, 8, 40},
        {"scanning", true, true, false, 8, 40},
        {"group operation", true, false, true, 8, 40},
        {"map fits the 16-wide window", true, false, false, 16, 16},
        {"map fits the 8-wide window", true, false, false, 8, 8},
        {"no map", true, false, false, 8, 0},
    };
    for (const Case& c : cases) {
        model->huiConnected = c.connected;
        model->calibrating = c.calibrating;
        model->groupApplying = c.groupApplying;
        model->winW = c.winW;
        showSession(generatedMap(c.mapSize), {}, 0);
        model->seekBank(5);
        std::lock_guard lock(model->seekLock);
        EXPECT_FALSE(model->seekTarget.has_value()) << c.what;
        EXPECT_FALSE(model->seekWorkerRunning) << c.what;
        EXPECT_FALSE(model->seeking) << c.what;
    }
    EXPECT_EQ(background.pendingCount(), 0u);
}

TEST_F(BankModel, AcceptedSeeksClampTheTargetAndShareOneWorker) {
    model->huiConnected = true;
    showSession(generatedMap(40), {}, 0);
    model->seekBank(100);
    {
        std::lock_guard lock(model->seekLock);
        EXPECT_EQ(model->seekTarget, 32);
        EXPECT_TRUE(model->seekWorkerRunning);
    }
    EXPECT_TRUE(model->seeking);
    // From another thread: it continues on the main thread, and the running worker takes the new target.
    std::thread([&] { model->seekBank(3); }).join();
    loop.runReady();
    {
        std::lock_guard lock(model->seekLock);
        EXPECT_EQ(model->seekTarget, 3);
    }
    EXPECT_EQ(background.pendingCount(), 1u);
}

TEST_F(BankModel, ASeekEndStepLeavesSeekingSetWhileANewerWorkerRuns) {
    model->seeking = true;
    {
        std::lock_guard lock(model->seekLock);
        model->seekWorkerRunning = true;
    }
    model->seekEndStep();
    EXPECT_TRUE(model->seeking);
    {
        std::lock_guard lock(model->seekLock);
        model->seekWorkerRunning = false;
    }
    model->autoModeCache[1] = 3;
    model->seekEndStep();
    EXPECT_FALSE(model->seeking);
    EXPECT_EQ(model->autoModeCache[1], 0);
}

TEST_F(BankModel, CalibrationRequestsFollowTheirPreconditionsAndMessages) {
    const std::string aborted = "Scan: aborted (Pro Tools not connected)";
    const std::string postponed = "Scan: postponed while playing/recording (runs automatically after stop)";
    const std::string scanning = "▶ Scanning all tracks… (PT's display will move briefly)";

    model->calibrateBanks(false);
    EXPECT_EQ(countLog(aborted), 0);
    model->calibrateBanks(true);
    EXPECT_EQ(countLog(aborted), 1);

    model->huiConnected = true;
    model->firstPingAt = clock.now() - 1.0;
    model->transportPlaying = true;
    model->calibrateBanks(false);
    model->calibrateBanks(true);
    EXPECT_EQ(countLog(postponed), 1);  // once per play period
    EXPECT_TRUE(model->warnedTransportSkip);
    model->transportPlaying = false;

    // Unforced: Pro Tools has talked for only 1 s. The stopped transport clears the warning flag anyway.
    model->calibrateBanks(false);
    EXPECT_FALSE(model->warnedTransportSkip);
    EXPECT_FALSE(model->calibrating);

    model->trackMap = generatedMap(3);
    model->firstPingAt = clock.now() - 2.5;
    model->calibrateBanks(false);  // a map exists
    EXPECT_FALSE(model->calibrating);
    EXPECT_EQ(background.pendingCount(), 0u);

    model->calibrateBanks(true);
    EXPECT_TRUE(model->calibrating);
    EXPECT_EQ(countLog(scanning), 1);
    EXPECT_EQ(background.pendingCount(), 1u);
    model->calibrateBanks(true);  // already scanning
    EXPECT_EQ(countLog(scanning), 1);
    EXPECT_EQ(background.pendingCount(), 1u);
}

TEST_F(BankModel, TheWatchdogRebuildsTheMapAfterTwelveTicksWithNamedStripsAndAnUnknownPosition) {
    const std::string rebuilding = "⚠ Position match keeps failing — rebuilding the track map";
    model->firstPingAt = clock.now() - 30.0;
    model->lastAutoCalibrationAt = clock.now();  // the driver's own first scan stays out of the way
    auto tick = [&] {
        model->lastPing = clock.now();
        model->driverTick();
        loop.runReady();
    };

    // Blank strips only: the count stays 0.
    showSession(generatedMap(20), names({" ", "\t", ""}), -1);
    for (int i = 0; i < 15; ++i) tick();
    EXPECT_EQ(model->locateStuckTicks, 0);

    showSession(generatedMap(20), names({"X1", "X2"}), -1);
    for (int i = 0; i < 11; ++i) tick();
    EXPECT_EQ(model->locateStuckTicks, 11);
    EXPECT_FALSE(model->trackMap.empty());
    tick();
    EXPECT_EQ(model->locateStuckTicks, 0);
    // The old map stays, marked stale, until the scan replaces it.
    EXPECT_EQ(model->trackMap, generatedMap(20));
    EXPECT_TRUE(model->trackMapStale);
    EXPECT_EQ(countLog(rebuilding), 1);
    EXPECT_EQ(model->lastAutoCalibrationAt, clock.now());
    EXPECT_TRUE(model->calibrating);

    // Any failing condition resets the count.
    model->calibrating = false;
    showSession(generatedMap(20), names({"X1", "X2"}), -1);
    for (int i = 0; i < 5; ++i) tick();
    model->transportRecording = true;
    tick();
    EXPECT_EQ(model->locateStuckTicks, 0);
}

// A scan that ends without a position while the transport plays: the rescan has to wait for the
// stop, and until a scan replaces it the old map stays (stale), so the phone keeps its track rows.
TEST_F(BankModel, AFailedPositionMatchWhilePlayingKeepsTheStaleMapUntilARescanReplacesIt) {
    const std::string postponed = "Scan: postponed while playing/recording (runs automatically after stop)";
    model->huiConnected = true;
    model->firstPingAt = clock.now() - 30.0;
    model->lastAutoCalibrationAt = clock.now() - 30.0;
    showSession(generatedMap(20), names({"X1", "X2"}), -1);
    model->transportPlaying = true;
    model->finishScan();
    EXPECT_EQ(countLog("Cannot determine bank position, rescanning…"), 1);
    ASSERT_TRUE(pump([&] { return model->trackMapStale; }, 5s));
    EXPECT_EQ(countLog(postponed), 1);
    EXPECT_FALSE(model->calibrating);
    EXPECT_EQ(model->trackMap, generatedMap(20));

    // A phone that says hello now still gets every track row.
    auto phone = ownerPhone();
    clock.advance(6.0);  // past the table throttle of the fixture's own hello
    phone->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(ofType(pumpUntilQuiet(*phone), 27).size(), 20u);

    // The driver keeps it while the transport plays, and rescans once it stops; the map stays meanwhile.
    model->driverTick();
    EXPECT_FALSE(model->calibrating);
    model->transportPlaying = false;
    clock.advance(11.0);
    model->lastPing = clock.now();
    model->driverTick();
    EXPECT_TRUE(model->calibrating);
    EXPECT_EQ(model->trackMap, generatedMap(20));
    EXPECT_TRUE(model->trackMapStale);
}

TEST_F(BankModel, TheDriversFirstScanWaitsForTheConnectionToSettleAndIsSpacedByTenSeconds) {
    const std::string scanning = "▶ Scanning all tracks… (PT's display will move briefly)";
    auto tick = [&] {
        model->lastPing = clock.now();
        model->driverTick();
        loop.runReady();
    };
    model->firstPingAt = clock.now();
    tick();
    clock.advance(2.0);
    tick();  // exactly 2.0 s: not yet
    EXPECT_FALSE(model->calibrating);
    clock.advance(0.4);
    model->transportPlaying = true;
    tick();  // the attempt is postponed and noted
    EXPECT_EQ(model->lastAutoCalibrationAt, clock.now());
    model->transportPlaying = false;
    clock.advance(9.6);
    tick();  // 9.6 s after the attempt: too early
    EXPECT_FALSE(model->calibrating);
    clock.advance(0.8);
    tick();
    EXPECT_TRUE(model->calibrating);
    EXPECT_EQ(countLog(scanning), 1);
}

TEST_F(BankModel, SessionAutomationAndPanListsAreResetWhenTheMapLengthChanges) {
    model->trackMap = generatedMap(40);
    model->ensureSessAutoPanSize();
    model->sessAutoModes[3] = 2;
    model->sessPanPos[3] = 1;
    model->sessPanKnown[3] = true;
    model->ensureSessAutoPanSize();  // same length: kept
    EXPECT_EQ(model->sessAutoModes[3], 2);

    model->trackMap = generatedMap(41);
    model->ensureSessAutoPanSize();
    EXPECT_EQ(model->sessAutoModes, std::vector<std::uint8_t>(41, 0));
    EXPECT_EQ(model->sessPanPos, std::vector<int>(41, 6));
    EXPECT_EQ(model->sessPanCenter, std::vector<bool>(41, true));
    EXPECT_EQ(model->sessPanSide, std::vector<std::uint8_t>(41, 0));
    EXPECT_EQ(model->sessPanKnown, std::vector<bool>(41, false));
}

TEST_F(BankModel, AutoModeUpdateStoresKnownCodesAndTellsThePhoneOnlyOfChanges) {
    auto phone = ownerPhone();
    model->autoModeUpdate(2, 0);    // nothing read: the known mode stays
    model->autoModeUpdate(16, 3);   // not a strip
    model->autoModeUpdate(-1, 3);
    EXPECT_TRUE(ofType(pumpUntilQuiet(*phone), 28).empty());
    EXPECT_EQ(model->autoModeCache, std::vector<std::uint8_t>(16, 0));

    std::thread([&] { model->autoModeUpdate(2, 10); }).join();
    auto modes = ofType(pumpUntilQuiet(*phone), 28);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0], (Bytes{0x01, 28, 0, 0, 10, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model->autoModeCache[2], 10);

    model->autoModeUpdate(2, 10);
    EXPECT_TRUE(ofType(pumpUntilQuiet(*phone), 28).empty());
}

TEST_F(BankModel, TheBackgroundPollProbesOnlyWhenTheGuardHolds) {
    struct Case {
        const char* what;
        std::function<void(ReceiverModel&)> set;
    };
    const Case failing[] = {
        {"not connected", [](ReceiverModel& m) { m.huiConnected = false; }},
        {"seeking", [](ReceiverModel& m) { m.seeking = true; }},
        {"scanning", [](ReceiverModel& m) { m.calibrating = true; }},
        {"group operation", [](ReceiverModel& m) { m.groupApplying = true; }},
        {"playing", [](ReceiverModel& m) { m.transportPlaying = true; }},
        {"recording", [](ReceiverModel& m) { m.transportRecording = true; }},
        {"phone holds the fader", [](ReceiverModel& m) { m.stripTouched[10] = true; }},
    };
    for (const Case& c : failing) {
        model->huiConnected = true;
        c.set(*model);
        model->pollAutoMode(10);
        drainAutoQueue();
        EXPECT_EQ(countPair(*surfaceB, 2, edgeOn + 4), 0) << c.what;
        model->huiConnected = true;
        model->seeking = model->calibrating = model->groupApplying = false;
        model->transportPlaying = model->transportRecording = false;
        model->stripTouched[10] = false;
    }
    // Strip 10 is surface B's strip 2: its automation switch is held and released there.
    model->pollAutoMode(10);
    drainAutoQueue();
    EXPECT_EQ(countPair(*surfaceB, 2, edgeOn + 4), 1);
    EXPECT_EQ(countPair(*surfaceB, 2, 4), 1);
    EXPECT_EQ(countPair(*surfaceA, 2, edgeOn + 4), 0);
}

// What Pro Tools shows on surface A's small display of `strip` (four characters).
Bytes stripDisplay(int strip, std::string_view text) {
    Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, static_cast<std::uint8_t>(strip)};
    for (std::size_t i = 0; i < 4; ++i) message.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
    message.push_back(0xF7);
    return message;
}

// A slow host shows a probe's mode text after the switch is let go, and the next strip's probe (a
// poll of every strip) has ended before it does: the text is that probe's answer, not the track's
// name, until the strip's name comes back.
TEST_F(BankModel, AProbesLateModeTextIsNotTakenForANameUntilTheStripsNameReturns) {
    const auto map = generatedMap(20);
    showSession(map, {map.begin() + 4, map.begin() + 12}, 4);
    model->huiConnected = true;
    model->pollAutoMode(2);
    model->pollAutoMode(3);
    drainAutoQueue();  // both probes have ended without an answer
    clock.advance(2.0);

    fromProTools(*surfaceA, stripDisplay(2, "Read"));
    fromProTools(*surfaceA, stripDisplay(3, "Tch"));
    EXPECT_EQ(model->nameCache[2], "T6");
    EXPECT_EQ(model->nameCache[3], "T7");
    EXPECT_EQ(model->bankOffset, 4);

    // Strip 2's name returns: what it shows next is a name again (a track may be called "Read").
    fromProTools(*surfaceA, stripDisplay(2, "T6"));
    fromProTools(*surfaceA, stripDisplay(2, "Read"));
    EXPECT_EQ(model->nameCache[2], "Read");
    // Strip 3's name never returned: its probe's answer is over after the limit.
    clock.advance(bankTiming::probeTailLimit);
    fromProTools(*surfaceA, stripDisplay(3, "Off"));
    EXPECT_EQ(model->nameCache[3], "Off");
}

TEST_F(BankModel, PollingAllStripsTwiceWithinThreeSecondsQueuesTheProbesOnce) {
    model->huiConnected = true;
    model->pollAllAutoModes();
    clock.advance(2.9);
    model->pollAllAutoModes();
    drainAutoQueue();
    for (int s = 0; s < 8; ++s) EXPECT_EQ(countPair(*surfaceA, s, edgeOn + 4), 1) << s;
    EXPECT_EQ(countPair(*surfaceB, 0, edgeOn + 4), 0);  // winW 8: surface B's strips are not polled

    clock.advance(0.1);
    model->pollAllAutoModes();
    drainAutoQueue();
    for (int s = 0; s < 8; ++s) EXPECT_EQ(countPair(*surfaceA, s, edgeOn + 4), 2) << s;
}

TEST_F(BankModel, TheDriverPollsOneStripInTurnOnEveryThirdPhoneTick) {
    auto phone = ownerPhone();
    model->firstPingAt = clock.now() - 30.0;
    model->lastAutoCalibrationAt = clock.now();
    model->trackMap = generatedMap(8);
    model->bankOffset = 0;
    for (int i = 0; i < 7; ++i) {
        model->lastPing = clock.now();
        model->driverTick();
        loop.runReady();
    }
    drainAutoQueue();
    // resyncTick 1, 4, 7 poll strips 0, 1, 2.
    EXPECT_EQ(model->autoPollRR, 3);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(countPair(*surfaceA, s, edgeOn + 4), 1) << s;
    EXPECT_EQ(countPair(*surfaceA, 3, edgeOn + 4), 0);
}

// The presses of bank and channel switches (zone 0x0A) that reached surface A, by port.
std::vector<int> windowPresses(const MIDIBackendRecord& surface) {
    std::vector<int> ports;
    const auto sent = surface.sent();
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        if (sent[i] == Bytes{0xB0, 0x0F, 0x0A} && sent[i + 1].size() == 3 && sent[i + 1][2] >= edgeOn) {
            ports.push_back(sent[i + 1][2] - edgeOn);
        }
    }
    return ports;
}

TEST_F(BankModel, MovingTheWindowPressesTheStepRulesSwitchesOnlyFromAKnownPosition) {
    struct Case {
        const char* what;
        int mapSize;
        std::vector<std::string> window;
        int target;
        std::vector<int> presses;
    };
    const auto shown = generatedMap(8);
    const Case cases[] = {
        {"bank at 0, target 12 of 20", 20, shown, 12, {3, 2, 2, 2, 2}},
        {"target beyond the map is clamped to 12", 20, shown, 99, {3, 2, 2, 2, 2}},
        {"position unknown", 20, names({"X1", "X2"}), 12, {}},
        {"no map", 0, shown, 12, {}},
        {"already there", 20, shown, 0, {}},
    };
    for (const Case& c : cases) {
        showSession(generatedMap(c.mapSize), c.window, -1);
        const std::size_t before = windowPresses(*surfaceA).size();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            model->moveWindow(c.target);
            done = true;
        });
        EXPECT_TRUE(pump([&] { return done.load(); }, 10s)) << c.what;
        worker.join();
        const auto all = windowPresses(*surfaceA);
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.presses) << c.what;
    }
}

TEST_F(BankModel, MovingTheWindowReliablyTriesFourTimesWhenProToolsDoesNotFollow) {
    // The strips keep showing the first bank whatever is pressed.
    showSession(generatedMap(20), generatedMap(8), 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        model->moveWindowReliably(4);
        done = true;
    });
    EXPECT_TRUE(pump([&] { return done.load(); }, 30s));
    worker.join();
    EXPECT_EQ(windowPresses(*surfaceA), std::vector<int>(16, 2));  // four channel-forward presses per attempt
}


// AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentMemoryMeans = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool residentMemoryMeans = false;
#else
constexpr bool residentMemoryMeans = true;
#endif
#else
constexpr bool residentMemoryMeans = true;
#endif

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The last fader value a surface was sent for a strip, as the pair B0 s hi, B0 2s lo.
std::optional<std::pair<int, int>> lastFaderSent(const MIDIBackendRecord& surface, int strip) {
    const auto sent = surface.sent();
    for (std::size_t i = sent.size(); i-- > 1;) {
        const auto& hi = sent[i - 1];
        const auto& lo = sent[i];
        if (hi.size() == 3 && lo.size() == 3 && hi[0] == 0xB0 && hi[1] == strip && lo[0] == 0xB0 && lo[1] == 0x20 + strip) {
            return std::pair{hi[2], lo[2]};
        }
    }
    return std::nullopt;
}

// 50 000 group-fader datagrams as fast as the phone sends them: the automation queue never holds
// more than its cap, each member ends at the last request's value, the receiver is idle within
// 2 s of the flood's end, and the flood leaves no memory behind.
TEST_F(BankModel, AFloodOfGroupFaderDatagramsIsCoalescedAndTheLastRequestWins) {
    std::vector<std::string> map;
    for (int i = 0; i < 40; ++i) map.push_back("T" + std::to_string(i));
    showSession(map, std::vector<std::string>(map.begin(), map.begin() + 8), 0);
    auto owner = ownerPhone();
    // Connected only now: the hello would have queued automation polls, which are not the flood's.
    model->huiConnected = true;
    const long before = residentKilobytes();

    constexpr int datagrams = 50000;
    auto groupFaders = [](int value) {
        const auto v = static_cast<std::uint8_t>(value >> 8);
        const auto w = static_cast<std::uint8_t>(value & 0xFF);
        // Members 1 and 2 (on strips 1 and 2 of the window), then 5.
        return Bytes{0x01, 0x23, 3, 0, 1, v, w, 0, 2, w, v, 0, 5, v, v};
    };
    std::size_t largest = 0;
    for (int i = 0; i < datagrams; ++i) {
        owner->send(groupFaders(i % 16384));
        // Paced in bursts the socket holds, with the main loop turning as it would.
        if (i % 200 == 199) {
            loop.runReady();
            std::this_thread::sleep_for(1ms);
            clock.advance(0.001);
        }
        largest = std::max(largest, model->autoJobs.waiting());
    }
    const int last = (datagrams - 1) % 16384;
    const auto v = static_cast<std::uint8_t>(last >> 8);
    const auto w = static_cast<std::uint8_t>(last & 0xFF);
    // What the last datagram asks for each member, as HUI bytes.
    auto huiPair = [](int value14) -> std::optional<std::pair<int, int>> {
        const auto bytes = huiFaderBytes(value14 / 16383.0);
        return std::pair<int, int>{bytes.first, bytes.second};
    };
    const auto floodEnd = std::chrono::steady_clock::now();
    // Idle: nothing waiting, no group job running, and the last request applied.
    auto applied = [&] {
        return model->autoJobs.waiting() == 0 && !model->groupApplying &&
               lastFaderSent(*surfaceA, 1) == huiPair(v << 8 | w);
    };
    // The model's clock follows real time here, so the bank settle waits last as long as they would.
    auto last_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump([&] {
        const auto t = std::chrono::steady_clock::now();
        clock.advance(std::chrono::duration<double>(t - last_).count());
        last_ = t;
        return applied();
    }, 10s));
    const double settled = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodEnd).count();
    drainAutoQueue();

    EXPECT_LE(model->autoJobs.largestWaiting(), ReceiverModel::autoJobCapacity);
    EXPECT_LE(largest, 1u);  // one target: the flood folds into one waiting job
    // Each job touches strip 1 once: far fewer jobs ran than datagrams came.
    const auto sent = surfaceA->sent();
    const auto touches = std::count(sent.begin(), sent.end(), Bytes{0xB0, 0x0F, 0x01});
    EXPECT_GE(touches, 1);
    EXPECT_LT(touches, datagrams / 100);
    EXPECT_EQ(model->autoJobs.droppedCount(), 0u);
    EXPECT_LT(settled, 2.0);
    EXPECT_EQ(lastFaderSent(*surfaceA, 2), huiPair(w << 8 | v));
    EXPECT_EQ(lastFaderSent(*surfaceA, 5), huiPair(v << 8 | v));
    const long after = residentKilobytes();
    std::printf("largest waiting %zu, %ld jobs for %d datagrams, settled %.2f s after the flood, resident %ld -> %ld kB\n",
                model->autoJobs.largestWaiting(), static_cast<long>(touches), datagrams, settled, before, after);
    if (residentMemoryMeans) {
        EXPECT_LT(after - before, 10 * 1024);
    }
}

}  // namespace
}  // namespace krv::test
