// What the model does with every HUI report from Pro Tools, and the strip switches it presses.
#include <algorithm>

#include "hui/AutoModeText.h"
#include "hui/HUIEngine.h"
#include "hui/MIDIHost.h"
#include "model/ReceiverModel.h"
#include "model/phone/StripFeedback.h"

namespace krv {

namespace {
// Largest gap in seconds between two pings of one surface that still counts as the same run; a
// longer one restarts firstPingAt.
constexpr Seconds pingPause = 2.0;
// The phone's own fader commands win over Pro Tools' echo for this long while it holds the fader.
constexpr Seconds faderEchoHold = 1.5;

// The same port numbers serve both ways: onLed filters incoming strip LEDs by them, and the hw
// methods press switches with them.
enum StripPort : int { selectPort = 1, mutePort = 2, soloPort = 3, recordPort = 7 };
constexpr int transportZone = 0x0E;
constexpr int playPort = 4;
constexpr int recordTransportPort = 5;

// One LED change's quick-change bookkeeping: a second quick change in a row marks the strip as blinking.
void trackBlink(bool on, TimeStamp now, TimeStamp& lastEdge, int& shortStreak, TimeStamp& blinkUntil, Seconds holdOn,
                Seconds holdOff) {
    // A slow change sets the streak to 0, the next quick one to 1 and a second quick one to 2, so
    // marking a blink takes three changes. Each further quick change extends the mark, by holdOn
    // or holdOff depending on the state just reported.
    const Seconds gap = now - lastEdge;
    shortStreak = gap < ReceiverModel::blinkDetect ? shortStreak + 1 : 0;
    if (shortStreak >= 2) blinkUntil = now + (on ? holdOn : holdOff);
    lastEdge = now;
}
}  // namespace

// Installs the callbacks that join one engine, its host and this model. `base` is added to a
// surface's strip numbers 0-7 to get the model's strip index, and 0 marks the first surface. The
// model must already be owned by a shared_ptr, or weak_from_this() yields an empty pointer and the
// model callbacks do nothing.
void ReceiverModel::wireSurface(const std::shared_ptr<HUIEngine>& engine, const std::shared_ptr<MIDIHost>& host,
                                int base) {
    // Weak captures throughout: the engine's send needs the host and the host's onIncoming needs
    // the engine, so strong ones would form a cycle that keeps both alive.
    std::weak_ptr<ReceiverModel> weakModel = weak_from_this();
    std::weak_ptr<HUIEngine> weakEngine = engine;
    std::weak_ptr<MIDIHost> weakHost = host;
    const bool surfaceA = base == 0;

    engine->send = [weakHost](const std::vector<std::uint8_t>& bytes) {
        if (auto h = weakHost.lock()) h->send(bytes);
    };
    engine->log = [weakModel, surfaceA](const std::string& line) {
        if (auto m = weakModel.lock()) {
            const std::string shown = surfaceA ? line : "[9-16] " + line;
            m->appendInputLog(LogSource::midi, LogLimiter::kindOf(shown), shown);
        }
    };

    // Read once, at wiring time; without the variable debugLog is not assigned here.
    if (environment()("KRV_DEBUG").has_value()) {
        // Diagnostics for developers: standard output only, never the activity log.
        engine->debugLog = [weakModel, surfaceA](const std::string& line) {
            if (auto m = weakModel.lock()) m->context_.writeStdout(surfaceA ? line : "[9-16] " + line);
        };
    }

    // The range is checked before base is added, because strip 8 of the first surface would
    // otherwise pass as strip 0 of a surface whose base is 8.
    engine->onFaderFeedback = [weakModel, base](int strip, double value) {
        if (strip < 0 || strip > 7) return;
        const int g = base + strip;
        if (auto m = weakModel.lock()) m->onMain([g, value](ReceiverModel& model) { model.faderReported(g, value); });
    };

    engine->onTrackName = [weakModel, base](int strip, const std::string& text) {
        if (strip < 0 || strip > 7) return;
        if (auto m = weakModel.lock()) m->nameReported(base + strip, text);
    };

    // Meters skip the main-thread hop and go straight into the cache under meterLock. Each strip
    // has two neighbouring slots: base 8, strip 2, side 1 lands at (8 + 2) * 2 + 1 = 21.
    engine->onMeter = [weakModel, base](int strip, int side, int level) {
        if (strip < 0 || strip > 7 || side < 0 || side > 1) return;
        auto m = weakModel.lock();
        if (!m) return;
        const double t = m->clock().absoluteTime();
        const auto i = static_cast<std::size_t>((base + strip) * 2 + side);
        std::lock_guard lock(m->meterLock);
        m->meterCache[i] = static_cast<std::uint8_t>(std::clamp(level, 0, 12));
        m->meterUpdated[i] = t;
    };

    engine->onVpot = [weakModel, base](int strip, int ring, bool centre, bool rightSide) {
        if (strip < 0 || strip > 7) return;
        const int g = base + strip;
        const int side = rightSide ? 1 : 0;
        if (auto m = weakModel.lock()) {
            m->onMain([g, side, ring, centre](ReceiverModel& model) {
                model.panPos[side][g] = ring;
                model.panCen[side][g] = centre;
                // The position is stored even during bank work; only the message to the client is
                // held back.
                if (!model.bankWorkRunning()) model.emit(buildPan(g, side, ring, centre));
            });
        }
    };

    engine->onLed = [weakModel, base, surfaceA](int zone, int ledPort, bool on) {
        auto m = weakModel.lock();
        if (!m) return;
        // Transport LEDs count from the first surface only. From the other one, zone 0x0E falls
        // through to the range check below and is dropped as above 7.
        if (zone == transportZone && surfaceA && (ledPort == playPort || ledPort == recordTransportPort)) {
            m->onMain([ledPort, on](ReceiverModel& model) {
                (ledPort == playPort ? model.transportPlaying : model.transportRecording) = on;
                model.sendTransportIfChanged();
            });
            return;
        }
        if (zone < 0 || zone > 7) return;
        if (ledPort != selectPort && ledPort != mutePort && ledPort != soloPort && ledPort != recordPort) return;
        const int g = base + zone;
        m->onMain([g, ledPort, on](ReceiverModel& model) { model.stripLedReported(g, ledPort, on); });
    };

    // Several pings in one packet lead to a single pingReported call, which reads the engine's
    // running count itself and so loses none.
    host->onIncoming = [weakModel, weakEngine, surfaceA](const std::vector<std::uint8_t>& bytes) {
        auto e = weakEngine.lock();
        if (!e) return;
        // A ping is what the engine answered as one, wherever it stood in the bytes (running
        // status, after a cut-short message, split over two packets).
        const int pingsBefore = e->pingCount();
        e->handleIncoming(bytes);
        if (e->pingCount() == pingsBefore) return;
        if (auto m = weakModel.lock()) {
            m->onMain([surfaceA, weakEngine](ReceiverModel& model) { model.pingReported(surfaceA, weakEngine); });
        }
    };
}

// While the strip is touched, a report less than faderEchoHold after the phone's last command is
// not sent back to it: with a command at 10.0, a report at 11.2 is held back and one at 11.6 is
// sent. The stored value and the session capture are updated either way.
void ReceiverModel::faderReported(int g, double value) {
    faders[g] = value;
    notifyPublished();
    const bool phoneHolds = stripTouched[g] && now() - lastClientFaderAt[g] < faderEchoHold;
    if (!phoneHolds) sendFaderToClient(g, value);
    captureSessFader(g, value);
}

void ReceiverModel::captureSessFader(int strip, double value) {
    // With no known bank offset, or while seeking or calibrating, the value is not credited to a
    // session track.
    if (bankOffset < 0 || seeking || calibrating) return;
    // Session index of the strip: bank offset 16 and strip 3 give 19. Strips past the end of the
    // list are ignored.
    const auto i = static_cast<std::size_t>(bankOffset + strip);
    if (i >= sessFaders.size()) return;
    // An unchanged value returns here, so repeated reports do not mark the full table dirty.
    if (sessFaders[i].has_value() && *sessFaders[i] == value) return;
    sessFaders[i] = value;
    fullTableDirty = true;
}

// Runs on the MIDI receive thread up to the main-thread hop.
void ReceiverModel::nameReported(int g, const std::string& text) {
    {
        std::lock_guard lock(autoProbeLock);
        // Text that is no automation mode falls through even during a probe and is handled as a
        // track name.
        if (autoProbeStrip == g) {
            // The display shows the automation mode while the probe holds the strip's switch.
            if (auto mode = parseAutoModeText(text)) {
                autoProbeResult = *mode;
                return;
            }
        } else if (TimeStamp& tailUntil = autoProbeTailUntil[g]; now() < tailUntil) {
            // The late answer of a probe that has ended: a mode, not the track's name. The name
            // that follows it ends the probe's answer.
            if (parseAutoModeText(text)) return;
            tailUntil = distantPast;
        }
    }
    std::string trimmed(trimDisplayText(text));
    {
        // Stamped before the comparison with the cache, so a repeat of the same name also moves
        // lastNameChange.
        std::lock_guard lock(nameClock);
        lastNameChange = now();
    }
    onMain([g, trimmed = std::move(trimmed)](ReceiverModel& model) {
        if (model.nameCache[g] == trimmed) return;
        model.nameCache[g] = trimmed;
        model.trackNames[g] = trimmed;
        model.notifyPublished();
        model.sendTrackNameToClient(g, trimmed);
        model.relocalize();
    });
}

// Select and solo LEDs are taken at face value, while mute and record LEDs may flash, so their raw
// state and change times are kept for blink detection.
void ReceiverModel::stripLedReported(int g, int ledPort, bool on) {
    const TimeStamp t = now();
    switch (ledPort) {
        case selectPort:
            if (selectCache[g] == on) return;
            selectCache[g] = on;
            selects[g] = on;
            notifyPublished();
            sendSelectsToClient();
            return;
        case soloPort:
            soloLedReported(g, on);
            return;
        case mutePort:
            // Only a real change counts as an edge; repeats of the same state would otherwise
            // build up a streak and pass for blinking.
            if (on != muteRawOn[g]) {
                trackBlink(on, t, muteLastEdge[g], muteShortStreak[g], muteBlinkUntil[g], blinkHold, blinkHold);
                muteRawOn[g] = on;
            }
            sendSwitchesIfChanged();
            return;
        case recordPort:
            if (on != recRawOn[g]) {
                // Record uses a separate hold after an off change, where mute uses blinkHold for
                // both directions.
                trackBlink(on, t, recLastEdge[g], recShortStreak[g], recBlinkUntil[g], blinkHold, recOffHold);
                recRawOn[g] = on;
            }
            sendSwitchesIfChanged();
            return;
        default:
            return;
    }
}

void ReceiverModel::soloLedReported(int g, bool on) {
    if (soloCache[g] == on) return;
    soloCache[g] = on;
    solos[g] = on;
    notifyPublished();
    appendInputLog(LogSource::midi, "solo LED", "← LED ch" + std::to_string(g + 1) + (on ? " solo ON" : " solo off"));
    // Must follow the soloCache update above, so that the strip just released no longer counts as
    // soloed.
    const bool anySoloed = std::find(soloCache.begin(), soloCache.end(), true) != soloCache.end();
    if (!anySoloed) {
        // Flashing mute LEDs belong to solo: once nothing is soloed, no mute counts as blinking.
        const TimeStamp t = now();
        for (int s = 0; s < stripCount; ++s) {
            // Only mutes whose blink hold is still running are reset; a mute that is steadily lit
            // keeps its raw state.
            if (t < muteBlinkUntil[s]) {
                muteBlinkUntil[s] = distantPast;
                muteShortStreak[s] = 0;
                muteRawOn[s] = false;
            }
        }
    }
    sendSwitchesIfChanged();
}

// Each surface has its own last-ping time, but both restart the shared firstPingAt. Pings at 0.0,
// 1.0 and 3.5 leave it at 3.5, since the last gap of 2.5 exceeds pingPause. Only the first
// surface's count is published.
void ReceiverModel::pingReported(bool surfaceA, const std::weak_ptr<HUIEngine>& engine) {
    const TimeStamp t = now();
    TimeStamp& last = surfaceA ? lastPing : lastPingB;
    if (t - last > pingPause) firstPingAt = t;
    last = t;
    if (!surfaceA) return;
    if (auto e = engine.lock()) publish(pingCount, e->pingCount());
}

namespace {
// Maps a model strip to its engine and the strip number within that surface: strip 11 presses
// strip 3. Strips out of range are ignored.
void pressStripSwitch(ReceiverModel& model, int strip, int port) {
    if (strip < 0 || strip >= stripCount) return;
    model.engineFor(strip).pressSwitch(strip % 8, port);
}
}  // namespace

// These four only press the switch and leave the model's cached states alone; those change when
// the LED report comes back through stripLedReported.
void ReceiverModel::hwMute(int strip) { pressStripSwitch(*this, strip, mutePort); }
void ReceiverModel::hwSolo(int strip) { pressStripSwitch(*this, strip, soloPort); }
void ReceiverModel::hwRec(int strip) { pressStripSwitch(*this, strip, recordPort); }
void ReceiverModel::hwSelect(int strip) { pressStripSwitch(*this, strip, selectPort); }

}  // namespace krv
