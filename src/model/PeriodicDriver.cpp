// The two repeating ticks: connection judgement and phone resync every 0.4 s, meters at 60 Hz.
#include <algorithm>
#include <cstring>

#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "model/phone/StripFeedback.h"
#include "net/UDPServer.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

namespace {
constexpr Seconds huiAlive = 2.0;
constexpr Seconds phoneAlive = 5.0;
constexpr Seconds panResetDelay = 0.8;
constexpr Seconds meterHold = 0.18;
constexpr int resendCadence = 3;
constexpr int commentCadence = 30;
constexpr int assignZone = 0x0B;
constexpr int panAssignPort = 2;

// Eight meter levels at once: silent meters, the usual state at rest, cost one test per eight.
static_assert(meterEntryCount % 8 == 0);
// Copying eight bytes into one integer works at any alignment. It reads entries first to first +
// 7; the assertion above makes steps of eight end exactly at the end of the table.
bool silentEight(const std::array<std::uint8_t, meterEntryCount>& levels, int first) {
    std::uint64_t eight;
    std::memcpy(&eight, levels.data() + first, sizeof eight);
    return eight == 0;
}

// The client count includes the owner: an owner and 3 clients give "2 waiting". The first case
// also takes a count of 0, so the unsigned subtraction below it cannot wrap. With nobody there the
// text is empty, which fullStateSend takes as its cue to log a new connection.
std::string linkDescription(const std::optional<std::string>& owner, std::size_t clients) {
    if (owner && clients <= 1) return bi("接続 (" + *owner + ")", "Connected (" + *owner + ")");
    if (owner) {
        const std::string n = std::to_string(clients - 1);
        return bi("接続 (" + *owner + ")・待機 " + n + "台", "Connected (" + *owner + ") · " + n + " waiting");
    }
    if (clients >= 1) {
        const std::string n = std::to_string(clients);
        return bi("待機 " + n + "台", n + " waiting");
    }
    return {};
}
}  // namespace

void ReceiverModel::driverTick() {
    mainLoop().assertCurrent("driverTick");
    flushLogSummaries();
    const bool hc = now() - lastPing < huiAlive;
    // Acts on the change only, so a connection that stays up schedules one pan reset, not one per
    // tick.
    if (huiConnected != hc) {
        publish(huiConnected, hc);
        if (hc) scheduleReconnectPanReset();
    }
    publish(iosConnected, now() - lastUDP < phoneAlive);
    updateWindowWidth(hc);
    watchLostPosition();
    // Has to run before the touch flags are cleared below: it uses them to find the faders to
    // release.
    releaseHeldFadersOnOwnerChange();
    updateLinkDescription();
    autoFirstScan();
    if (!iosConnected) {
        if (std::find(stripTouched.begin(), stripTouched.end(), true) != stripTouched.end()) {
            stripTouched.assign(stripCount, false);
        }
        // resyncTick stands still without a phone, so the cycle resumes where it stopped.
        return;
    }
    sendSwitchesIfChanged();
    ++resyncTick;
    // With a cadence of 3, polling falls on ticks 1, 4, 7 and resending on 3, 6, 9. The comment
    // refresh falls on 2, 32, 62, so it shares a tick with neither.
    if (resyncTick % resendCadence == 1) backgroundAutoPoll();
    if (resyncTick % resendCadence == 0) {
        resendVisibleState();
        // With an empty map the flag stays set, so the rows go out once there are tracks.
        if (fullTableDirty && !trackMap.empty()) {
            fullTableDirty = false;
            for (int i = 0; i < static_cast<int>(trackMap.size()); ++i) broadcast(buildTrackRow(i));
        }
        if (huiConnected && !calibrating && !trackMap.empty()) refreshFullNames();
    }
    if (resyncTick % commentCadence == 2 && huiConnected && !calibrating && !transportPlaying &&
        !transportRecording && !trackMapFull.empty()) {
        refreshComments();
    }
}

// After Pro Tools (re)connects, bring both surfaces and the phone to the left pan half.
void ReceiverModel::scheduleReconnectPanReset() {
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    background().postDelayed(panResetDelay, weakTask(weak, [weak](ReceiverModel& m) {
        m.hui->resetPanAssignToLeft();
        // Surface B is judged when the delayed task runs, not when it was scheduled, so one that
        // answers during the delay is included.
        if (m.now() - m.lastPingB < huiAlive) m.huiB->resetPanAssignToLeft();
        m.onMain([](ReceiverModel& model) { model.setPanMode(false); });
    }));
}

void ReceiverModel::updateWindowWidth(bool hc) {
    const int w = hc && now() - lastPingB < huiAlive ? 16 : 8;
    if (winW == w) return;
    publish(winW, w);
    if (w == 16) {
        appendLog(bi("✓ 2台目サーフェス接続 → 16ch 窓に拡大", "✓ Second surface connected → 16-ch window"));
        // Put the newly used surface B on the pan half the phone is using.
        const bool right = panRightMode;
        background().post(weakTask(weak_from_this(), [right](ReceiverModel& m) {
            m.huiB->resetPanAssignToLeft();
            if (!right) return;
            m.huiB->setPanRightSide(!m.huiB->panRightSide());
            m.huiB->pressSwitch(assignZone, panAssignPort);
        }));
    } else {
        appendLog(bi("2台目サーフェス切断 → 8ch 窓に戻ります", "Second surface lost → back to 8-ch window"));
    }
    relocalize();
    sendBankPosToClient();
}

// When ownership passes to another phone, release in Pro Tools every fader the old one held.
void ReceiverModel::releaseHeldFadersOnOwnerChange() {
    if (!udp) return;
    std::optional<ClientKey> owner = udp->liveOwnerKey();
    if (owner == prevOwnerID) return;
    // Stored before the loop, so one change releases the faders once. Going from an owner to none,
    // or from none to an owner, counts as a change too.
    prevOwnerID = std::move(owner);
    for (int s = 0; s < stripCount; ++s) {
        if (!stripTouched[s]) continue;
        stripTouched[s] = false;
        HUIEngine& engine = engineFor(s);
        const auto local = static_cast<std::uint8_t>(s < 8 ? s : s - 8);
        // The second message does not name a strip, so the lock covers both: no other sender that
        // takes it can slip in between. Strip 11 goes out as 3.
        std::lock_guard lock(engine.txLock);
        engine.send({0xB0, 0x0F, local});
        engine.send({0xB0, 0x2F, 0x00});
    }
}

void ReceiverModel::updateLinkDescription() {
    std::string description;
    if (udp) description = linkDescription(udp->ownerIP(), udp->connectedIPs().size());
    publish(iosClientDesc, description);
}

void ReceiverModel::resendVisibleState() {
    sendAllSwitches();
    for (int i = 0; i < winW; ++i) {
        if (!nameCache[i].empty()) sendTrackNameToClient(i, nameCache[i]);
    }
    for (int i = 0; i < winW; ++i) {
        if (!bankWorkRunning()) emit(buildFader(i, faders[i]));
    }
    sendAllPans();
    sendPanMode();
    sendSelectsToClient();
    sendVisibleFullNames();
    sendVisibleColors();
    sendVisibleInputMons();
    sendAllAutoModes();
}

void ReceiverModel::meterTick() {
    const double t = clock().absoluteTime();
    const bool sending = iosConnected && !bankWorkRunning() && udp;
    std::array<std::uint8_t, maxMetersDatagram> datagram;  // writeMeters fills what is sent
    std::size_t length = 0;
    {
        std::lock_guard lock(meterLock);
        for (int first = 0; first < meterEntryCount; first += 8) {
            if (silentEight(meterCache, first)) continue;
            for (int e = first; e < first + 8; ++e) {
                // A level falls by one per tick once 0.18 s have passed without an update; at 60
                // ticks a second a level of 6 is gone after 6 ticks, 0.1 s.
                if (meterCache[e] != 0 && t - meterUpdated[e] > meterHold) --meterCache[e];
            }
        }
        // The datagram is built under the lock but sent after its release, so the network call
        // does not hold up other users of the meter lock.
        if (sending) length = writeMeters(datagram, meterCache, winW);
    }
    // The server measures liveness on the same clock's absoluteTime, so the tick's reading serves.
    if (sending) udp->broadcast(std::span<const std::uint8_t>(datagram.data(), length), t);
}

}  // namespace krv
