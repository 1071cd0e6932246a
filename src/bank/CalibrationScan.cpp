// The calibration scan: walks the HUI bank from the session's first bank to its last and builds the track map.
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

    // Back to the first bank: the press that changes nothing shows it.
    for (int i = 0; i < scanMaxBankSteps; ++i) {
        const auto before = stableWindow(scanWindowTries);
        hui->channelMove(huiPort(WindowPress::bankBack));
        // A window that has not changed yet may only be late: the first bank shows once the host
        // has had its time to answer and still shows the same names.
        if (awaitBankAnswer(before) == before) break;
    }

    const int w = hopMain([](ReceiverModel& m) { return m.winW; });
    std::vector<std::string> map = trimTrailingEmpty(stableWindow(scanWindowTries));
    std::map<int, std::vector<double>> captures;
    captures[0] = hopMain([w](ReceiverModel& m) { return firstFaders(m, w); });

    for (int i = 0; i < scanMaxBankSteps; ++i) {
        const auto before = stableWindow(scanWindowTries);
        hui->channelMove(huiPort(WindowPress::bankForward));
        const auto after = awaitBankAnswer(before);
        if (after == before) break;
        const auto trimmed = trimTrailingEmpty(after);
        map = mergeWindow(map, trimmed);
        const int offset = static_cast<int>(map.size() - trimmed.size());
        captures[offset] = hopMain([w](ReceiverModel& m) { return firstFaders(m, w); });
        // Blank strips after the last track: this was the session's last bank.
        if (trimmed.size() < after.size()) break;
    }

    // The map, its faders and the dirty table change together in one main-thread step.
    hopMain([&](ReceiverModel& m) {
        m.publish(m.trackMap, map);
        m.publish(m.trackMapStale, false);
        m.sessFaders = buildSessFaders(captures, map.size());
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
