// Visible-range capture: walks the HUI bank over the phone's range of tracks, probing automation modes
// and copying pans into the session lists.
#include "bank/BankTiming.h"
#include "bank/WindowStep.h"
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

using namespace bankTiming;

namespace {
// Read in one main-thread step so the values belong together. `home` is the bank offset to return
// to, with -1 for an unknown position.
struct CaptureStart {
    int n = 0;
    int home = -1;
    bool connected = false;
    bool transportRunning = false;
    int w = 8;
};

// The strip's mode while its automation switch is held, and its pan as the V-pot ring shows it.
void captureStrip(ReceiverModel& model, int k, int i) {
    const std::uint8_t mode = model.autoProbe(k, nullptr);
    model.hopMain([k, i, mode](ReceiverModel& m) {
        const auto index = static_cast<std::size_t>(i);
        // A mode of 0 counts as no reading and leaves the stored mode as it was.
        if (mode != 0 && index < m.sessAutoModes.size()) m.sessAutoModes[index] = mode;
        const int side = m.panRightMode ? 1 : 0;
        // sessPanPos gates the other pan lists: an index past its end writes no pan data at all.
        // The rest are still checked one by one, as their sizes may differ.
        if (index >= m.sessPanPos.size()) return;
        m.sessPanPos[index] = m.panPos[static_cast<std::size_t>(side)][static_cast<std::size_t>(k)];
        if (index < m.sessPanCenter.size()) m.sessPanCenter[index] = m.panCen[static_cast<std::size_t>(side)][static_cast<std::size_t>(k)];
        if (index < m.sessPanSide.size()) m.sessPanSide[index] = static_cast<std::uint8_t>(side);
        if (index < m.sessPanKnown.size()) m.sessPanKnown[index] = true;
    });
}

// Also runs after a walk that broke off early, so groupApplying is cleared there too. relocalize
// comes before the sends so that they follow the updated bank offset.
void captureEndStep(ReceiverModel& m, int lo, int hi) {
    m.groupApplying = false;
    m.sessAutoPanCaptured = true;
    m.resetForBankMove();
    m.relocalize();
    m.sendBankPosToClient();
    m.sendVisibleTrackNames();
    m.sendAllSwitches();
    m.sendVisibleFaders();
    m.sendAllPans();
    m.sendAllAutoModes();
    m.pollAllAutoModes();
    m.sendSessAutoModes();
    m.sendSessPan();
    // `lo` counts from zero and `hi` is exclusive, so 8 and 16 are shown as 9–16.
    const std::string range = std::to_string(lo + 1) + "–" + std::to_string(hi);
    m.appendInputLog(LogSource::phone, "visible range", bi("✓ 表示範囲 " + range + " の auto/pan を採取しました",
                   "✓ Captured auto/pan for visible range " + range));
}

void captureJob(ReceiverModel& model, int start, int count) {
    model.assertBackground("refreshVisibleRange");
    const CaptureStart s = model.hopMain([](ReceiverModel& m) {
        return CaptureStart{static_cast<int>(m.trackMap.size()), m.bankOffset, m.huiConnected,
                            m.transportPlaying || m.transportRecording, m.winW};
    });
    if (!s.connected || s.transportRunning || s.n <= 0) return;
    const int lo = std::max(start, 0);
    // Uses the raw start, so -4 with count 10 gives 0 up to 6. A count below 1 is taken as 1.
    const int hi = std::min(start + std::max(count, 1), s.n);
    if (lo >= hi) return;
    model.hopMain([](ReceiverModel& m) {
        m.ensureSessAutoPanSize();
        m.groupApplying = true;
    });
    const int maxOff = maxWindowOffset(s.w, s.n);
    // Advances by the offset reached, not the one asked for. With 20 tracks, 8 strips and a last
    // offset of 12, cursors 0, 8 and 16 read windows at 0, 8 and 12, so tracks 12–15 are probed
    // twice.
    for (int cursor = lo;;) {
        model.moveWindowReliably(std::min(cursor, maxOff));
        const int off = model.hopMain([](ReceiverModel& m) { return m.bankOffset; });
        // Without a located window, no strip can be given a session index.
        if (off == -1) break;
        for (int k = 0; k < s.w; ++k) {
            const int i = off + k;
            if (i >= lo && i < hi) captureStrip(model, k, i);
        }
        const int next = off + s.w;
        // No progress would repeat the same move forever: with cursor 8 and the window still at 0,
        // next is 8 and the walk ends.
        if (next <= cursor || !model.hopMain([](ReceiverModel& m) { return m.huiConnected; })) {
            model.appendLog(bi("表示範囲の採取を中断しました（Pro Tools が応答しません）",
                               "Aborted capturing the visible range (Pro Tools is not responding)"));
            break;
        }
        cursor = next;
        if (next >= hi) break;
    }
    if (s.home >= 0) model.moveWindowReliably(s.home);
    model.mainLoop().post(weakTask(model.weak_from_this(), [lo, hi](ReceiverModel& m) { captureEndStep(m, lo, hi); }));
}
}  // namespace

// One capture waits at most: a newer range replaces the one not yet started.
void ReceiverModel::refreshVisibleRange(int start, int count) {
    // The pair is overwritten, not joined: 0, 8 followed by 16, 8 before the job starts captures
    // only from 16.
    queueJob<std::pair<int, int>>(
        autoJobs, *autoQueue, "visible range",
        [start, count](std::pair<int, int>& range) { range = {start, count}; },
        [](ReceiverModel& m, std::pair<int, int> range) { captureJob(m, range.first, range.second); });
}

}  // namespace krv
