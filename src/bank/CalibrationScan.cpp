// The calibration scan: walks the HUI bank from the session's first bank to its last and builds the track map.
#include <algorithm>
#include <map>

#include "bank/BankTiming.h"
#include "bank/TrackMap.h"
#include "bank/WindowStep.h"
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

using namespace bankTiming;

namespace {
std::vector<double> firstFaders(const ReceiverModel& m, int w) {
    const auto n = static_cast<std::size_t>(std::clamp(w, 0, stripCount));
    return {m.faders.begin(), m.faders.begin() + static_cast<std::ptrdiff_t>(n)};
}

// One absent entry per track, filled from the captures in ascending key order: where bank
// windows overlap, the later window's reading wins.
std::vector<std::optional<double>> buildSessFaders(const std::map<int, std::vector<double>>& captures,
                                                   std::size_t count) {
    std::vector<std::optional<double>> result(count);
    for (const auto& [key, values] : captures) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            const std::size_t i = static_cast<std::size_t>(key) + j;
            if (i < count) result[i] = values[j];
        }
    }
    return result;
}
}  // namespace

void ReceiverModel::calibrateBanks(bool force) {
    mainLoop().assertCurrent("calibrateBanks");
    if (!huiConnected) {
        if (force) {
            appendInputLog(LogSource::phone, "scan aborted",
                           bi("計測: Pro Tools 未接続のため中止", "Scan: aborted (Pro Tools not connected)"));
        }
        return;
    }
    if (calibrating) return;
    if (!force && !trackMap.empty()) return;
    if (transportPlaying || transportRecording) {
        if (warnedTransportSkip) return;
        warnedTransportSkip = true;
        appendLog(bi("計測: 再生/録音中のため見送り（停止後に自動で行います）",
                     "Scan: postponed while playing/recording (runs automatically after stop)"));
        return;
    }
    warnedTransportSkip = false;
    if (!force && now() - firstPingAt <= firstPingSettle) return;
    publish(calibrating, true);
    appendLog(bi("▶ トラック全体を計測中…（PT の表示が一瞬動きます）",
                 "▶ Scanning all tracks… (PT's display will move briefly)"));
    background().post(bankJob(weak_from_this(), [](ReceiverModel& m) { m.scanWorker(); }));
}

void ReceiverModel::scanWorker() {
    assertBackground("scanWorker");
    // Let the name traffic of whatever happened before go quiet first.
    const TimeStamp quietStart = now();
    for (int round = 0; round < pollRounds(scanQuietLimit, scanQuietPoll); ++round) {
        const TimeStamp t = now();
        if (t - quietStart >= scanQuietLimit || t - lastNameChangeLocked() > scanQuiet) break;
        sleepFor(scanQuietPoll);
    }
    const std::vector<std::string> home = stableWindow(scanWindowTries);

    std::optional<SessionWalk> walk = walkSession(home, ScanPace::fromAnswersSeen);
    if (!walk) {
        // The host answered later than that walk allowed for, so what it read may mix banks: walk
        // again, giving every press that may change nothing the longest wait.
        hopMain([](ReceiverModel& m) {
            if (m.environment()("KRV_DEBUG").has_value()) {
                m.context_.writeStdout("[DIAG] scan: walked again at the longest wait (slowest answer " +
                                       std::to_string(m.slowestBankAnswer.load()) + " s)");
            }
        });
        walk = walkSession(stableWindow(scanWindowTries), ScanPace::longest);
    }
    const std::vector<std::string>& map = walk->map;

    // The map, its faders and the dirty table change together in one main-thread step.
    hopMain([&](ReceiverModel& m) {
        m.publish(m.trackMap, map);
        m.publish(m.trackMapStale, false);
        m.sessFaders = buildSessFaders(walk->faders, map.size());
        m.fullTableDirty = true;
        m.relocalize();
        const std::string n = std::to_string(map.size());
        m.appendLog(bi("✓ 全 " + n + " トラックを把握しました", "✓ Mapped all " + n + " tracks"));
    });

    const int p = locate(map, home);
    moveWindow(p >= 0 ? p : 0);
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    mainLoop().post(weakTask(weak, [](ReceiverModel& m) { m.finishScan(); }));
}

// A press that changes nothing is told from a late answer only by waiting: at the longest pace
// for bankAnswerLimit, otherwise for a multiple of the slowest answer this host has given. Before
// any answer has been seen, the first bank's press gets the shortest wait and the walk checks
// afterwards that the time until its next press covered the answers it then saw; a window that
// changes while no press is pending, or a bank read twice, also shows the host was slower.
std::optional<ReceiverModel::SessionWalk> ReceiverModel::walkSession(std::vector<std::string> shown, ScanPace pace) {
    const bool patient = pace == ScanPace::longest;
    const auto noChangeWait = [&] { return patient ? bankAnswerLimit : bankAnswerWait(); };
    // A window read before a press that differs from the last one read after a press: an answer
    // came later than it was waited for.
    const auto movedUnasked = [&](const std::vector<std::string>& before) { return !patient && before != shown; };

    // Back to the first bank: the press that changes nothing shows it.
    bool firstBankUnchecked = false;
    TimeStamp firstBankPress = now();
    for (int i = 0; i < scanMaxBankSteps; ++i) {
        const auto before = stableWindow(scanWindowTries);
        if (i > 0 && movedUnasked(before)) return std::nullopt;
        firstBankUnchecked = !patient && slowestBankAnswer.load() <= 0;
        firstBankPress = now();
        hui->channelMove(huiPort(WindowPress::bankBack));
        shown = awaitBankAnswer(before, firstBankPress, noChangeWait());
        if (shown == before) break;
    }

    SessionWalk walk;
    const int w = hopMain([](ReceiverModel& m) { return m.winW; });
    const auto first = stableWindow(scanWindowTries);
    if (movedUnasked(first)) return std::nullopt;
    walk.map = trimTrailingEmpty(first);
    walk.faders[0] = hopMain([w](ReceiverModel& m) { return firstFaders(m, w); });
    walk.windows.emplace_back(0, first);

    Seconds firstBankGiven = 0;
    for (int i = 0; i < scanMaxBankSteps; ++i) {
        const auto before = stableWindow(scanWindowTries);
        if (movedUnasked(before)) return std::nullopt;
        const TimeStamp pressedAt = now();
        if (i == 0) firstBankGiven = pressedAt - firstBankPress;
        hui->channelMove(huiPort(WindowPress::bankForward));
        const auto after = awaitBankAnswer(before, pressedAt, noChangeWait());
        if (after == before) break;
        shown = after;
        const auto trimmed = trimTrailingEmpty(after);
        walk.map = mergeWindow(walk.map, trimmed);
        const int offset = static_cast<int>(walk.map.size() - trimmed.size());
        walk.faders[offset] = hopMain([w](ReceiverModel& m) { return firstFaders(m, w); });
        walk.windows.emplace_back(offset, after);
        // Blank strips after the last track: this was the session's last bank.
        if (trimmed.size() < after.size()) break;
    }
    if (patient) return walk;

    // Without any answer seen, the first bank cannot be told from a host that never answers.
    const Seconds slowest = slowestBankAnswer.load();
    if (firstBankUnchecked && (slowest <= 0 || firstBankGiven < bankTiming::bankAnswerWait(slowest))) {
        return std::nullopt;
    }
    // A late answer taken for the next press's shows one bank twice (or out of place) in the map.
    // Blank strips name no place.
    for (const auto& [offset, window] : walk.windows) {
        const bool blank = std::all_of(window.begin(), window.end(), [](const std::string& n) { return isBlankName(n); });
        if (!blank && locate(walk.map, window) != offset) return std::nullopt;
    }
    return walk;
}

void ReceiverModel::finishScan() {
    publish(calibrating, false);
    relocalize();
    sendBankPosToClient();
    refreshFullNames();
    if (bankOffset >= 0) {
        calibrationRetried = false;
        return;
    }
    if (calibrationRetried) {
        appendLog(bi("位置を特定できません（地図と表示が合いません）",
                     "Cannot determine bank position (map does not match the display)"));
        return;
    }
    calibrationRetried = true;
    appendLog(bi("位置を特定できないため測り直します…", "Cannot determine bank position, rescanning…"));
    mainLoop().postDelayed(rescanDelay, weakTask(weak_from_this(), [](ReceiverModel& m) { m.rescanStaleMap(); }));
}

// The driver's automatic first scan, spaced so a scan that cannot start is retried at most every 10 s.
void ReceiverModel::autoFirstScan() {
    const TimeStamp t = now();
    if (!huiConnected || (!trackMap.empty() && !trackMapStale) || calibrating) return;
    if (t - firstPingAt <= firstPingSettle || t - lastAutoCalibrationAt <= autoScanSpacing) return;
    lastAutoCalibrationAt = t;
    // A stale map is kept while it waits, so only a forced scan replaces it.
    calibrateBanks(trackMapStale);
}

// The map does not match the strips: a rescan replaces it, and until then (also while a playing
// transport postpones the scan) the old map stays, marked stale, so the phone keeps its track list.
void ReceiverModel::rescanStaleMap() {
    mainLoop().assertCurrent("rescanStaleMap");
    publish(trackMapStale, true);
    calibrateBanks(true);
}

}  // namespace krv
