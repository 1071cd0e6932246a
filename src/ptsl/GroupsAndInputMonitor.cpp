// Phone commands that act on Pro Tools through PTSL: group mute/solo and a strip's input monitor.
#include <map>
#include <thread>

#include "model/ReceiverModel.h"
#include "ptsl/PTSLClient.h"
#include "runtime/Language.h"

namespace krv {

namespace {
// At most 15 polls with 0.03 s of sleep after each miss, so about 0.45 s of waiting plus the time
// the track list calls take.
constexpr int inputMonitorConfirmPolls = 15;
constexpr Seconds inputMonitorPollInterval = 0.03;
}  // namespace

// Takes indexes into the full track map but works on names from then on, so the queued job doesn't
// depend on the map keeping its order.
void ReceiverModel::groupSetMuteSolo(const std::vector<int>& members, bool isSolo, bool enabled) {
    // The names are read on the main thread; this call waits for it, so it must not run there.
    auto names = mainLoop().blockingHop([&] {
        std::vector<std::string> found;
        for (int index : members) {
            // Negative indexes, indexes past the end and slots without a name are skipped one by
            // one; the rest of the group still goes through.
            if (index < 0 || index >= static_cast<int>(trackMapFull.size())) continue;
            if (!trackMapFull[index].empty()) found.push_back(trackMapFull[index]);
        }
        return found;
    });
    // Stops both when the hop brought nothing back and when no member had a name.
    if (!names || names->empty()) return;
    // Per track the latest request wins over one still waiting; the job sets each state in one call.
    queueJob<std::map<std::string, bool>>(
        ptslJobs, *ptslQueue, isSolo ? "group solo" : "group mute",
        [names = std::move(*names), enabled](std::map<std::string, bool>& states) {
            // Merges into the states still waiting: with {A: on} queued, an "off" for A and B
            // leaves {A: off, B: off}.
            for (const auto& name : names) states[name] = enabled;
        },
        [isSolo](ReceiverModel& model, std::map<std::string, bool> states) {
            // A merged job can hold both states, and a call sets only one, so the names are split
            // into an "on" group and an "off" group, and an empty group makes no call.
            for (const bool state : {true, false}) {
                std::vector<std::string> group;
                for (const auto& [name, on] : states) {
                    if (on == state) group.push_back(name);
                }
                if (!group.empty()) model.applyGroupMuteSolo(group, isSolo, state);
            }
        });
}

void ReceiverModel::applyGroupMuteSolo(const std::vector<std::string>& names, bool isSolo, bool enabled) {
    auto result = isSolo ? ptsl->setSolo(names, enabled) : ptsl->setMute(names, enabled);
    // On failure the names are not refreshed and no success line is logged.
    if (!result.ok()) {
        notePTSLFailure(result.error().description());
        return;
    }
    refreshFullNames();
    const std::string n = std::to_string(names.size());
    const std::string state = enabled ? "ON" : "OFF";
    appendInputLog(LogSource::phone, "group mute solo",
                   bi("✓ グループ " + n + " 本を" + (isSolo ? "ソロ" : "ミュート") + state,
                      "✓ Group: " + std::string(isSolo ? "solo" : "mute") + " " + state + " for " + n + " tracks"));
}

void ReceiverModel::toggleInputMonitor(int strip) {
    mainLoop().assertCurrent("toggleInputMonitor");
    // A negative bankOffset has to be refused before the sum is cast to an unsigned index. With
    // bankOffset 8, strip 3 means track 11.
    if (strip < 0 || strip >= winW || bankOffset < 0) return;
    const auto i = static_cast<std::size_t>(bankOffset + strip);
    // Names and monitor states are separate arrays, so the index is checked against both.
    if (i >= trackMapFull.size() || i >= trackMapInputMon.size()) return;
    // The job carries the name and the target, not the strip, so moving the bank before it runs
    // doesn't redirect it to another track.
    const std::string name = trackMapFull[i];
    if (name.empty()) return;
    const bool target = !trackMapInputMon[i];
    // Per track the latest target wins over one still waiting.
    queueJob<bool>(ptslJobs, *ptslQueue, "input monitor " + name, [target](bool& t) { t = target; },
                   [name](ReceiverModel& model, bool t) { model.applyInputMonitor(name, t); });
}

void ReceiverModel::applyInputMonitor(const std::string& name, bool target) {
    if (auto set = ptsl->setInputMonitor(name, target); !set.ok()) {
        notePTSLFailure(set.error().description());
        return;
    }
    // A successful set is not taken as proof: the track list is read back until it shows the
    // target. Running out of polls is not reported; the model then keeps the last list handed to
    // it.
    for (int poll = 0; poll < inputMonitorConfirmPolls; ++poll) {
        auto tracks = ptsl->trackList();
        if (!tracks.ok()) return;
        std::vector<PTSLTrack> visible;
        for (const auto& track : tracks.value()) {
            if (!track.isHidden) visible.push_back(track);
        }
        // Each poll passes its list to the main thread, even before the target shows. The lists
        // are copied because the loop below still reads this one.
        onMain([all = tracks.value(), visible](ReceiverModel& m) { m.adopt({all, visible}, "PTSL"); });
        for (const auto& track : tracks.value()) {
            if (track.name != name) continue;
            if (track.isInputMonitoringOn == target) return;
            // The track was found but still shows the old state; sleep and ask again, as when the
            // name is not in the list.
            break;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(inputMonitorPollInterval));
    }
}

}  // namespace krv
