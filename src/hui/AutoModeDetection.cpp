// Automation-mode detection: the probe that reads a strip's mode from its display, the polls, and the
// phone's mode setting, all on the automation queue.
#include "bank/BankTiming.h"
#include "hui/AutoModeText.h"
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"

namespace krv {

using namespace bankTiming;

namespace {
constexpr int autoModeZone = 0x18;
constexpr int stripAutoPort = 4;
}  // namespace

std::uint8_t ReceiverModel::autoProbe(int strip, const std::function<void()>& whileHeld) {
    assertBackground("autoProbe");
    {
        std::lock_guard lock(autoProbeLock);
        autoProbeStrip = strip;
        autoProbeResult = 0;
    }
    HUIEngine& engine = engineFor(strip);
    const int zone = strip % 8;
    // While the switch is held, Pro Tools shows the mode on the strip's display; the name handler
    // hands that text to autoProbeResult.
    engine.switchEdge(zone, stripAutoPort, true);
    if (whileHeld) {
        sleepFor(autoActionLead);
        whileHeld();
    }
    sleepFor(autoHold);
    // A host that answers bank presses late shows the mode late too: keep holding until it does,
    // for as long as its answers have been seen to take (none extra for a prompt host).
    const Seconds extra = std::min(probeAnswerLimit, 1.5 * slowestBankAnswer.load());
    const TimeStamp heldSince = now();
    for (int round = 0; extra > 0 && round < pollRounds(extra, settlePoll); ++round) {
        {
            std::lock_guard lock(autoProbeLock);
            if (autoProbeResult != 0) break;
        }
        if (now() - heldSince >= extra) break;
        sleepFor(settlePoll);
    }
    engine.switchEdge(zone, stripAutoPort, false);
    std::lock_guard lock(autoProbeLock);
    const std::uint8_t result = autoProbeResult;
    autoProbeStrip = -1;
    autoProbeTailUntil[static_cast<std::size_t>(strip)] = now() + probeTailLimit;
    return result;
}

void ReceiverModel::autoModeUpdate(int strip, std::uint8_t code) {
    if (code == 0 || strip < 0 || strip >= stripCount) return;
    onMain([strip, code](ReceiverModel& m) {
        auto& cached = m.autoModeCache[static_cast<std::size_t>(strip)];
        if (cached == code) return;
        cached = code;
        m.sendAutoModesIfChanged();
    });
}

bool ReceiverModel::autoPollAllowed(int strip) const {
    return huiConnected && !bankWorkRunning() && !transportPlaying && !transportRecording && strip >= 0 &&
           strip < stripCount && !stripTouched[static_cast<std::size_t>(strip)];
}

// A poll of a strip that is already waiting is not queued twice.
void ReceiverModel::pollAutoMode(int strip) {
    queueJob<bool>(
        autoJobs, *autoQueue, "automation poll ch" + std::to_string(strip + 1), [](bool&) {},
        [strip](ReceiverModel& m, bool) {
            if (!m.hopMain([strip](ReceiverModel& model) { return model.autoPollAllowed(strip); })) return;
            m.autoModeUpdate(strip, m.autoProbe(strip, nullptr));
        });
}

void ReceiverModel::pollAllAutoModes() {
    onMain([](ReceiverModel& m) {
        const TimeStamp t = m.now();
        if (t - m.lastAutoPollAll < pollAllSpacing) return;
        m.lastAutoPollAll = t;
        for (int s = 0; s < m.winW && s < stripCount; ++s) m.pollAutoMode(s);
    });
}

void ReceiverModel::setAutoModeFromPhone(int strip, int modeSwitch) {
    if (strip < 0 || strip >= stripCount || modeSwitch < 0 || modeSwitch > 5) return;
    // The strip's latest mode wins over one still waiting.
    queueJob<int>(autoJobs, *autoQueue, "automation mode ch" + std::to_string(strip + 1),
                  [modeSwitch](int& mode) { mode = modeSwitch; }, [strip](ReceiverModel& m, int mode) {
        HUIEngine& engine = m.engineFor(strip);
        const std::uint8_t result = m.autoProbe(strip, [&engine, mode] {
            engine.switchEdge(autoModeZone, mode, true);
            sleepFor(modeSwitchPress);
            engine.switchEdge(autoModeZone, mode, false);
        });
        m.autoModeUpdate(strip, result);
        // Queued after the update, so the line names the mode that was read back.
        m.onMain([strip](ReceiverModel& model) {
            const std::string n = std::to_string(strip + 1);
            const std::string name = autoModeName(model.autoModeCache[static_cast<std::size_t>(strip)]);
            model.appendInputLog(LogSource::phone, "auto mode changed",
                                 bi("← auto ch" + n + " モード変更 → " + name, "← auto ch" + n + " mode changed → " + name));
        });
    });
}

// The driver's background poll: one strip per poll tick, in turn.
void ReceiverModel::backgroundAutoPoll() {
    if (!huiConnected || bankWorkRunning() || transportPlaying || transportRecording) return;
    const int strip = autoPollRR % winW;
    ++autoPollRR;
    pollAutoMode(strip);
}

}  // namespace krv
