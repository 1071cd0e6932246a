// Group faders and group automation modes: walks the HUI bank to members outside the window and back.
#include <algorithm>
#include <map>

#include "bank/BankTiming.h"
#include "bank/WindowStep.h"
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

using namespace bankTiming;

namespace {
constexpr int autoModeZone = 0x18;
constexpr int stripAutoPort = 4;
// A member brought into the window lands on this strip where the session allows it.
constexpr int memberLandingStrip = 3;

struct GroupStart {
    int n = 0;
    int home = -1;
    bool connected = false;
    bool transportRunning = false;
    int w = 8;
};

GroupStart readGroupStart(ReceiverModel& model) {
    return model.hopMain([](ReceiverModel& m) {
        return GroupStart{static_cast<int>(m.trackMap.size()), m.bankOffset, m.huiConnected,
                          m.transportPlaying || m.transportRecording, m.winW};
    });
}

// Brings member `m` into the window; its strip index there, or none when it could not be reached.
std::optional<int> bringIntoWindow(ReceiverModel& model, int member, int w, int maxOff) {
    auto inWindow = [member, w](int off) { return off >= 0 && member >= off && member < off + w; };
    if (!inWindow(model.hopMain([](ReceiverModel& m) { return m.bankOffset; }))) {
        model.moveWindowReliably(std::min(std::max(member - memberLandingStrip, 0), maxOff));
    }
    const int off = model.hopMain([](ReceiverModel& m) { return m.bankOffset; });
    if (!inWindow(off)) return std::nullopt;
    return member - off;
}

void commonEnd(ReceiverModel& m) {
    m.groupApplying = false;
    m.resetForBankMove();
    m.relocalize();
    m.sendBankPosToClient();
    m.sendVisibleTrackNames();
    m.sendAllSwitches();
    m.sendVisibleFaders();
    m.sendAllAutoModes();
}

void faderJob(ReceiverModel& model, std::vector<std::pair<int, double>> pairs) {
    model.assertBackground("groupSetFaders");
    const GroupStart s = readGroupStart(model);
    if (!s.connected || s.n <= 0) return;
    std::erase_if(pairs, [&](const auto& p) { return p.first < 0 || p.first >= s.n; });
    // Stable: of two values for one track the later is applied last.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (pairs.empty()) return;
    model.hopMain([](ReceiverModel& m) { m.groupApplying = true; });
    const int maxOff = maxWindowOffset(s.w, s.n);
    for (const auto& [member, value] : pairs) {
        const auto k = bringIntoWindow(model, member, s.w, maxOff);
        if (!k) continue;
        HUIEngine& engine = model.engineFor(*k);
        const int strip = *k % 8;
        engine.touch(strip);
        engine.sendFader(strip, value);
        sleepFor(groupFaderHold);
        engine.release(strip);
    }
    if (s.home >= 0) model.moveWindowReliably(s.home);
    const std::size_t n = pairs.size();
    model.mainLoop().post(weakTask(model.weak_from_this(), [n](ReceiverModel& m) {
        commonEnd(m);
        const std::string count = std::to_string(n);
        m.appendInputLog(LogSource::phone, "group faders", bi("✓ グループ窓外 " + count + " 本のフェーダーを反映しました",
                       "✓ Applied faders to " + count + " group tracks outside the window"));
    }));
}

// Holds the strip's automation switch, presses the mode switch on the same surface, and reads the
// mode the display then shows.
void applyAutoMode(ReceiverModel& model, int k, int huiPort) {
    HUIEngine& engine = model.engineFor(k);
    const int zone = k % 8;
    {
        std::lock_guard lock(model.autoProbeLock);
        model.autoProbeStrip = k;
        model.autoProbeResult = 0;
    }
    engine.switchEdge(zone, stripAutoPort, true);
    sleepFor(autoActionLead);
    engine.switchEdge(autoModeZone, huiPort, true);
    sleepFor(modeSwitchPress);
    engine.switchEdge(autoModeZone, huiPort, false);
    sleepFor(autoHold);
    engine.switchEdge(zone, stripAutoPort, false);
    std::uint8_t result = 0;
    {
        std::lock_guard lock(model.autoProbeLock);
        result = model.autoProbeResult;
        model.autoProbeStrip = -1;
    }
    if (result == 0 || k >= stripCount) return;
    model.hopMain([k, result](ReceiverModel& m) { m.autoModeCache[static_cast<std::size_t>(k)] = result; });
}

// `ports`: per member (session index, ascending) the mode switch the latest request asked for.
void autoModeJob(ReceiverModel& model, std::map<int, int> ports) {
    model.assertBackground("groupSetAutoMode");
    const GroupStart s = readGroupStart(model);
    if (!s.connected || s.transportRunning || s.n <= 0) return;
    std::erase_if(ports, [&](const auto& entry) { return entry.first < 0 || entry.first >= s.n; });
    if (ports.empty()) return;
    model.hopMain([](ReceiverModel& m) { m.groupApplying = true; });
    const int maxOff = maxWindowOffset(s.w, s.n);
    for (const auto& [member, huiPort] : ports) {
        if (const auto k = bringIntoWindow(model, member, s.w, maxOff)) applyAutoMode(model, *k, huiPort);
    }
    if (s.home >= 0) model.moveWindowReliably(s.home);
    const std::size_t n = ports.size();
    model.mainLoop().post(weakTask(model.weak_from_this(), [n](ReceiverModel& m) {
        commonEnd(m);
        m.pollAllAutoModes();
        const std::string count = std::to_string(n);
        m.appendInputLog(LogSource::phone, "group automation", bi("✓ グループ " + count + " 本にオートモードを適用しました",
                       "✓ Applied automation mode to " + count + " group tracks"));
    }));
}
}  // namespace

// While a group job waits, later requests fold into it per member, so a phone dragging a group
// fader leaves one job with each member's latest value instead of one job per datagram.
void ReceiverModel::groupSetFaders(std::vector<std::pair<int, double>> pairs) {
    queueJob<std::map<int, double>>(
        autoJobs, *autoQueue, "group faders",
        [pairs = std::move(pairs)](std::map<int, double>& values) {
            for (const auto& [member, value] : pairs) values[member] = value;
        },
        [](ReceiverModel& m, std::map<int, double> values) {
            faderJob(m, std::vector<std::pair<int, double>>(values.begin(), values.end()));
        });
}

void ReceiverModel::groupSetAutoMode(std::vector<int> members, int huiPort) {
    if (huiPort < 0 || huiPort > 5) return;
    queueJob<std::map<int, int>>(
        autoJobs, *autoQueue, "group automation modes",
        [members = std::move(members), huiPort](std::map<int, int>& ports) {
            for (const int member : members) ports[member] = huiPort;
        },
        [](ReceiverModel& m, std::map<int, int> ports) { autoModeJob(m, std::move(ports)); });
}

}  // namespace krv
