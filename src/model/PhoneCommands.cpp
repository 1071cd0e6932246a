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

void ReceiverModel::handleUDP(std::span<const std::uint8_t> bytes, const ClientKey& key, bool confirmed) {
    if (!phone::isFramed(bytes)) return;
    // The HUI bytes go out first, on this thread; model state follows in one main-thread step,
    // which also records the arrival: any framed datagram keeps the phone counted as connected.
    MainStep mainStep;
    if (const auto command = phone::decodeCommand(bytes)) mainStep = runCommand(*command, key, confirmed);
    auto step = [mainStep = std::move(mainStep)](ReceiverModel& m) {
        m.lastUDP = m.now();
        if (mainStep) mainStep(m);
    };
    if (mainLoop().runsTasksOnCurrentThread()) return step(*this);
    // One task per datagram, posted as it stands (onMain would wrap it once more).
    mainLoop().post([weak = weak_from_this(), step = std::move(step)]() mutable {
        if (auto model = weak.lock()) step(*model);
    });
}

// Runs the receiving thread's part of a command and returns its main-thread part, if any.
ReceiverModel::MainStep ReceiverModel::runCommand(const phone::Command& command, const ClientKey& key,
                                                 bool confirmed) {
    return std::visit(
        Overloaded{
            [&](const phone::Hello&) -> MainStep {
                if (udp) udp->send(buildHelloReply(), key);
                // A hello from a source that may be forged gets the strips it would show at once,
                // but not the track table or any work towards Pro Tools until it shows it is a
                // phone: its next keep-alive brings the rest.
                HelloAnswer answer = HelloAnswer::full;
                if (!confirmed) answer = udp && udp->grantFirstScreen(key) ? HelloAnswer::firstScreen : HelloAnswer::replyOnly;
                if (answer == HelloAnswer::replyOnly) return {};
                return [key, answer](ReceiverModel& m) { m.fullStateSend(key, answer); };
            },
            [&](const phone::FaderMove& c) -> MainStep {
                engineFor(c.strip).sendFader(localStrip(c.strip), c.value);
                if (!isStrip(c.strip)) return {};
                return [c](ReceiverModel& m) {
                    m.faders[c.strip] = c.value;
                    m.lastClientFaderAt[c.strip] = m.now();
                    m.notifyPublished();
                };
            },
            [&](const phone::FaderTouch& c) -> MainStep {
                engineFor(c.strip).touch(localStrip(c.strip));
                if (!isStrip(c.strip)) return {};
                return [c](ReceiverModel& m) {
                    m.stripTouched[c.strip] = true;
                    m.lastClientFaderAt[c.strip] = m.now();
                };
            },
            [&](const phone::FaderRelease& c) -> MainStep {
                engineFor(c.strip).release(localStrip(c.strip));
                if (!isStrip(c.strip)) return {};
                return [c](ReceiverModel& m) {
                    m.stripTouched[c.strip] = false;
                    m.sendFaderToClient(c.strip, m.faders[c.strip]);
                };
            },
            [&](const phone::SwitchPress& c) -> MainStep {
                switch (c.which) {
                    case phone::StripSwitch::mute: hwMute(c.strip); break;
                    case phone::StripSwitch::solo: hwSolo(c.strip); break;
                    case phone::StripSwitch::record: hwRec(c.strip); break;
                    case phone::StripSwitch::select: hwSelect(c.strip); break;
                }
                return {};
            },
            [&](const phone::VpotTurn& c) -> MainStep {
                engineFor(c.strip).sendVpotDelta(localStrip(c.strip), c.delta);
                return {};
            },
            [&](const phone::PanHalfToggle&) -> MainStep {
                hwPanAssignToggle();
                return [](ReceiverModel& m) { m.setPanMode(!m.panRightMode); };
            },
            [&](const phone::PanPosition& c) -> MainStep {
                if (!isStrip(c.strip) || c.position < 1 || c.position > 11) return {};
                return [c](ReceiverModel& m) {
                    m.panSeekTarget[c.strip] = c.position;
                    m.panSeekIter[c.strip] = 0;
                    m.panSeekStep(c.strip);
                };
            },
            [&](const phone::BankMove& c) -> MainStep {
                bankMove(c.directionCode);
                return {};
            },
            [&](const phone::JumpToTrack& c) -> MainStep {
                seekBank(c.sessionIndex);
                return {};
            },
            [&](const phone::Rescan&) -> MainStep {
                // The rescan is queued to the main thread first; the name refresh follows at once.
                onMain([](ReceiverModel& m) { m.calibrateBanks(true); });
                refreshFullNames();
                return {};
            },
            [&](const phone::InputMonitorToggle& c) -> MainStep {
                return [c](ReceiverModel& m) { m.toggleInputMonitor(c.strip); };
            },
            [&](const phone::SetAutoMode& c) -> MainStep {
                setAutoModeFromPhone(c.strip, c.modeSwitch);
                return {};
            },
            [&](const phone::GroupAutoMode& c) -> MainStep {
                groupSetAutoMode(c.members, c.modeSwitch);
                return {};
            },
            [&](const phone::GroupMuteSolo& c) -> MainStep {
                groupSetMuteSolo(c.members, c.solo, c.enable);
                return {};
            },
            [&](const phone::GroupFaders& c) -> MainStep {
                groupSetFaders(c.entries);
                return {};
            },
            [&](const phone::VisibleRange& c) -> MainStep {
                refreshVisibleRange(c.start, c.count);
                return {};
            },
            // A take-over request is the server's business; only the common first step applies here.
            [&](const phone::TakeOver&) -> MainStep { return {}; },
        },
        command);
}

void ReceiverModel::fullStateSend(const ClientKey& key, HelloAnswer answer) {
    mainLoop().assertCurrent("fullStateSend");
    if (iosClientDesc.empty()) {
        std::string ips;
        if (udp) {
            for (const auto& ip : udp->connectedIPs()) ips += (ips.empty() ? "" : ", ") + ip;
        }
        appendInputLog(LogSource::phone, "iOS connected", bi("iOS 接続: ", "iOS connected: ") + ips);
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
    if (answer == HelloAnswer::firstScreen) {
        snapshotTarget.reset();
        return;
    }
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

void ReceiverModel::sendTrackTableIfDue(const ClientKey& key) {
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
