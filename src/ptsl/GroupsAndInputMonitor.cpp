// Phone commands that act on Pro Tools through PTSL: group mute/solo and a strip's input monitor.
#include <thread>

#include "model/ReceiverModel.h"
#include "ptsl/PTSLClient.h"
#include "runtime/Language.h"

namespace krv {

namespace {
constexpr int inputMonitorConfirmPolls = 15;
constexpr Seconds inputMonitorPollInterval = 0.03;
}  // namespace

void ReceiverModel::groupSetMuteSolo(const std::vector<int>& members, bool isSolo, bool enabled) {
    // The names are read on the main thread; this call waits for it, so it must not run there.
    auto names = mainLoop().blockingHop([&] {
        std::vector<std::string> found;
        for (int index : members) {
            if (index < 0 || index >= static_cast<int>(trackMapFull.size())) continue;
            if (!trackMapFull[index].empty()) found.push_back(trackMapFull[index]);
        }
        return found;
    });
    if (!names || names->empty()) return;
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    ptslQueue->post([weak, names = std::move(*names), isSolo, enabled] {
        auto model = weak.lock();
        if (!model) return;
        auto result = isSolo ? model->ptsl->setSolo(names, enabled) : model->ptsl->setMute(names, enabled);
        if (!result.ok()) {
            model->notePTSLFailure(result.error().description());
            return;
        }
        model->refreshFullNames();
        const std::string n = std::to_string(names.size());
        const std::string state = enabled ? "ON" : "OFF";
        model->appendInputLog(LogSource::phone, "group mute solo", bi("✓ グループ " + n + " 本を" + (isSolo ? "ソロ" : "ミュート") + state,
                            "✓ Group: " + std::string(isSolo ? "solo" : "mute") + " " + state + " for " + n + " tracks"));
    });
}

void ReceiverModel::toggleInputMonitor(int strip) {
    mainLoop().assertCurrent("toggleInputMonitor");
    if (strip < 0 || strip >= winW || bankOffset < 0) return;
    const auto i = static_cast<std::size_t>(bankOffset + strip);
    if (i >= trackMapFull.size() || i >= trackMapInputMon.size()) return;
    const std::string name = trackMapFull[i];
    if (name.empty()) return;
    const bool target = !trackMapInputMon[i];
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    ptslQueue->post([weak, name, target] {
        auto model = weak.lock();
        if (!model) return;
        if (auto set = model->ptsl->setInputMonitor(name, target); !set.ok()) {
            model->notePTSLFailure(set.error().description());
            return;
        }
        for (int poll = 0; poll < inputMonitorConfirmPolls; ++poll) {
            auto tracks = model->ptsl->trackList();
            if (!tracks.ok()) return;
            std::vector<PTSLTrack> visible;
            for (const auto& track : tracks.value()) {
                if (!track.isHidden) visible.push_back(track);
            }
            model->onMain([all = tracks.value(), visible](ReceiverModel& m) { m.adopt({all, visible}, "PTSL"); });
            for (const auto& track : tracks.value()) {
                if (track.name != name) continue;
                if (track.isInputMonitoringOn == target) return;
                break;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(inputMonitorPollInterval));
        }
    });
}

}  // namespace krv
