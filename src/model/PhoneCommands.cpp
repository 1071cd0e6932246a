// What every phone command does: engine calls on the receiving thread, model state on the main thread.
#include <algorithm>

#include "hui/HUIEngine.h"
#include "model/PhoneCommand.h"
#include "model/ReceiverModel.h"
#include "model/phone/LinkMessages.h"
#include "model/phone/StripFeedback.h"
#include "net/UDPServer.h"
#include "runtime/Language.h"

namespace krv {

namespace {
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

bool isStrip(int s) { return s >= 0 && s < stripCount; }

// Strips from 8 on address surface B, whose engine ignores local strips above 7: strip 20 reaches nothing.
int localStrip(int s) { return s < 8 ? s : s - 8; }
}  // namespace

void ReceiverModel::handleUDP(const std::vector<std::uint8_t>& bytes, const std::string& key) {
    if (!phone::isFramed(bytes)) return;
    // Any framed datagram keeps the phone counted as connected.
    onMain([](ReceiverModel& m) { m.lastUDP = m.now(); });
    const auto command = phone::decodeCommand(bytes);
    if (!command) return;

    std::visit(
        Overloaded{
            [&](const phone::Hello&) {
                if (udp) udp->send(buildHelloReply(), key);
                onMain([key](ReceiverModel& m) { m.fullStateSend(key); });
            },
            [&](const phone::FaderMove& c) {
                engineFor(c.strip).sendFader(localStrip(c.strip), c.value);
                if (!isStrip(c.strip)) return;
                onMain([c](ReceiverModel& m) {
                    m.faders[c.strip] = c.value;
                    m.lastClientFaderAt[c.strip] = m.now();
                    m.notifyPublished();
                });
            },
            [&](const phone::FaderTouch& c) {
                engineFor(c.strip).touch(localStrip(c.strip));
                if (!isStrip(c.strip)) return;
                onMain([c](ReceiverModel& m) {
                    m.stripTouched[c.strip] = true;
                    m.lastClientFaderAt[c.strip] = m.now();
                });
            },
            [&](const phone::FaderRelease& c) {
                engineFor(c.strip).release(localStrip(c.strip));
                if (!isStrip(c.strip)) return;
                onMain([c](ReceiverModel& m) {
                    m.stripTouched[c.strip] = false;
                    m.sendFaderToClient(c.strip, m.faders[c.strip]);
                });
            },
            [&](const phone::SwitchPress& c) {
                switch (c.which) {
                    case phone::StripSwitch::mute: hwMute(c.strip); break;
                    case phone::StripSwitch::solo: hwSolo(c.strip); break;
                    case phone::StripSwitch::record: hwRec(c.strip); break;
                    case phone::StripSwitch::select: hwSelect(c.strip); break;
                }
            },
            [&](const phone::VpotTurn& c) { engineFor(c.strip).sendVpotDelta(localStrip(c.strip), c.delta); },
            [&](const phone::PanHalfToggle&) {
                hwPanAssignToggle();
                onMain([](ReceiverModel& m) { m.setPanMode(!m.panRightMode); });
            },
            [&](const phone::PanPosition& c) {
                if (!isStrip(c.strip) || c.position < 1 || c.position > 11) return;
                onMain([c](ReceiverModel& m) {
                    m.panSeekTarget[c.strip] = c.position;
                    m.panSeekIter[c.strip] = 0;
                    m.panSeekStep(c.strip);
                });
            },
            // Bank moves, jumps, automation modes, group faders and the visible-range capture act
            // through the bank-tracking operations.
            [&](const phone::BankMove& c) { bankMove(c.directionCode); },
            [&](const phone::JumpToTrack& c) { seekBank(c.sessionIndex); },
            [&](const phone::Rescan&) {
                onMain([](ReceiverModel& m) { m.calibrateBanks(true); });
                // The rescan itself is queued to the main thread first; the name refresh follows at once.
                refreshFullNames();
            },
            [&](const phone::InputMonitorToggle& c) {
                onMain([c](ReceiverModel& m) { m.toggleInputMonitor(c.strip); });
            },
            [&](const phone::SetAutoMode& c) { setAutoModeFromPhone(c.strip, c.modeSwitch); },
            [&](const phone::GroupAutoMode& c) { groupSetAutoMode(c.members, c.modeSwitch); },
            [&](const phone::GroupMuteSolo& c) { groupSetMuteSolo(c.members, c.solo, c.enable); },
            [&](const phone::GroupFaders& c) { groupSetFaders(c.entries); },
            [&](const phone::VisibleRange& c) { refreshVisibleRange(c.start, c.count); },
            // A take-over request is the server's business; only the common first step applies here.
            [&](const phone::TakeOver&) {},
        },
        *command);
}

void ReceiverModel::fullStateSend(const std::string& key) {
    mainLoop().assertCurrent("fullStateSend");
    if (iosClientDesc.empty()) {
        std::string ips;
        if (udp) {
            for (const auto& ip : udp->connectedIPs()) ips += (ips.empty() ? "" : ", ") + ip;
        }
        appendLog(bi("iOS 接続: ", "iOS connected: ") + ips);
    }
    snapshotTarget = key;
    for (int i = 0; i < winW; ++i) {
        if (!nameCache[i].empty()) sendTrackNameToClient(i, nameCache[i]);
    }
    sendAllSwitches();
    for (int i = 0; i < winW; ++i) {
        if (!bankWorkRunning()) emit(buildFader(i, faders[i]));
    }
    sendAllPans();
    sendPanMode();
    sendBankPosToClient();
    sendSelectsToClient();
    sendVisibleFullNames();
    sendVisibleColors();
    sendVisibleInputMons();
    sendAllAutoModes();
    sendTransport();
    sendTrackTableIfDue(key);
    snapshotTarget.reset();
    // A phone is there: map the session now if nobody has yet, and learn the automation modes.
    if (huiConnected && trackMap.empty()) calibrateBanks(false);
    const bool noModeKnown =
        std::all_of(autoModeCache.begin(), autoModeCache.end(), [](std::uint8_t code) { return code == 0; });
    if (huiConnected && !bankWorkRunning() && !transportPlaying && !transportRecording && noModeKnown) {
        pollAllAutoModes();
    }
}

void ReceiverModel::sendTrackTableIfDue(const std::string& key) {
    constexpr Seconds tableThrottle = 5.0;
    constexpr std::size_t pruneAt = 65;
    constexpr Seconds pruneAge = 60.0;
    const TimeStamp t = now();
    const auto found = lastTableSnapshot.find(key);
    const TimeStamp last = found == lastTableSnapshot.end() ? distantPast : found->second;
    if (t - last <= tableThrottle) return;
    lastTableSnapshot[key] = t;
    if (lastTableSnapshot.size() >= pruneAt) {
        std::erase_if(lastTableSnapshot, [&](const auto& entry) { return entry.second <= t - pruneAge; });
    }
    if (trackMap.empty()) return;
    for (int i = 0; i < static_cast<int>(trackMap.size()); ++i) sendDirect(buildTrackRow(i), key);
    sendSessAutoModes();
    sendSessPan();
}

}  // namespace krv
