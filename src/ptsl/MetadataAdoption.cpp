// Enriching the track map with what Pro Tools reports: full names, colours and states over PTSL,
// the track-list window as a fallback, and the mix-window comments.
#include <malloc.h>

#include "ax/Accessibility.h"
#include "ax/PTMixComments.h"
#include "ax/PTTrackList.h"
#include "model/ReceiverModel.h"
#include "ptsl/PTSLClient.h"
#include "ptsl/TrackColor.h"
#include "runtime/Language.h"

namespace krv {

namespace {
// Keeps the order and length of the tracks, so entry i of every projected list describes track i.
// adopt relies on this when it sets these lists beside trackMap.
template <class T, class F>
std::vector<T> project(const std::vector<PTSLTrack>& tracks, F field) {
    std::vector<T> values;
    values.reserve(tracks.size());
    for (const auto& track : tracks) values.push_back(field(track));
    return values;
}

// Wraps bare names so that adopt can treat them like a PTSL list. Everything but the name keeps
// PTSLTrack's defaults, and adopt projects those defaults as well.
std::vector<PTSLTrack> tracksNamed(const std::vector<std::string>& names) {
    std::vector<PTSLTrack> tracks;
    tracks.reserve(names.size());
    for (const auto& name : names) {
        PTSLTrack track;
        track.name = name;
        tracks.push_back(std::move(track));
    }
    return tracks;
}
}  // namespace

// Starts at most one refresh at a time: a call made while one is running is dropped, not queued.
// The flag set here is cleared at the end of nameRefreshWorker. The posted task holds only a weak
// pointer, so a waiting refresh does not keep the model alive.
void ReceiverModel::refreshFullNames() {
    {
        std::lock_guard lock(namesRefreshInFlight);
        if (namesRefreshRunning) return;
        namesRefreshRunning = true;
    }
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    ptslQueue->post([weak] {
        if (auto model = weak.lock()) model->nameRefreshWorker();
    });
}

// On the PTSL queue.
void ReceiverModel::nameRefreshWorker() {
    // While the last adopted list still describes the map, an answer with the same bytes would
    // change nothing: it is neither decoded nor adopted again (the driver's resend keeps the phone in step).
    const bool adoptionHolds = mainLoop()
                                   .blockingHop([this] { return !ptslAdoptedMap.empty() && ptslAdoptedMap == trackMap; })
                                   .value_or(false);
    // The client compares only answer bytes and knows nothing of trackMap. If the map changed
    // while Pro Tools' answer did not, the answer would count as unchanged and the new map would
    // get no names, so the remembered text is dropped first. A hop without a result counts as
    // "does not hold", which costs one extra decoding.
    if (!adoptionHolds) ptsl->forgetLastTrackList();
    auto tracks = ptsl->trackListIfChanged();
    if (tracks.ok()) {
        // An empty optional inside a successful result means an unchanged answer. Adoption is then
        // skipped, but the connection state below is still updated.
        std::optional<std::vector<PTSLTrack>> all = std::move(tracks.value());
        std::vector<PTSLTrack> visible;
        if (all) {
            for (const auto& track : *all) {
                // Two candidates go to adopt because the map may or may not include hidden tracks.
                // With 10 tracks of which 2 are hidden, a map of 10 takes the full list and a map
                // of 8 takes the visible one.
                if (!track.isHidden) visible.push_back(track);
            }
        }
        onMain([all = std::move(all), visible = std::move(visible)](ReceiverModel& m) mutable {
            if (all) {
                m.adopt({*all, visible}, "PTSL");
                // A decoded track list is the largest short-lived allocation the receiver makes (its
                // JSON and the track lists, across two threads' heaps): hand the freed pages back
                // instead of keeping them resident for the rest of the run. Off the main thread.
                all.reset();
                visible = {};
                m.ptslQueue->post([] { ::malloc_trim(0); });
            }
            // Logged on the change to connected only. notePTSLFailure resets ptslOK, so the first
            // success after a failure is logged again.
            if (!m.ptslOK) {
                m.ptslOK = true;
                m.appendLog(bi("✓ Pro Tools の公式 API に接続（トラック名・色を取得）",
                               "✓ Connected to Pro Tools' official API (track names and colors)"));
            }
        });
    } else {
        // Fallback when PTSL gives no list: the names are read from the track-list window, which
        // needs accessibility permission. Without the permission or a snapshot, the names stay as
        // they are.
        notePTSLFailure(tracks.error().description());
        if (accessibility->isProcessTrusted()) {
            if (auto snapshot = PTTrackList::read(*accessibility)) {
                onMain([names = snapshot->names](ReceiverModel& m) { m.adopt({tracksNamed(names)}, "AX"); });
            }
        }
    }
    // Success and failure both run down to this point. An early return added above would leave the
    // flag set, and refreshFullNames would then ignore every later request.
    std::lock_guard lock(namesRefreshInFlight);
    namesRefreshRunning = false;
}

// The state is reset on every failure, but the warning is logged only while ptslWarned is unset,
// so repeated failures do not fill the log.
void ReceiverModel::notePTSLFailure(const std::string& why) {
    onMain([why](ReceiverModel& m) {
        m.ptslOK = false;
        if (m.ptslWarned) return;
        m.ptslWarned = true;
        m.appendLog(bi("トラックの色: 取得できません（" + why + "）→ 名前は画面から読み、色は出しません",
                       "Track colors: unavailable (" + why + ") → names are read from the screen, no colors shown"));
    });
}

// Matches tracks to the map purely by count and position, taking the first candidate as long as
// trackMap. For a map of 8 and candidates of 10 and 8, the second is chosen. It must run on the
// main loop; an empty map ends it with nothing touched.
void ReceiverModel::adopt(const std::vector<std::vector<PTSLTrack>>& candidates, const std::string& source) {
    mainLoop().assertCurrent("adopt");
    if (trackMap.empty()) return;
    const std::vector<PTSLTrack>* chosen = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.size() == trackMap.size()) {
            chosen = &candidate;
            break;
        }
    }
    // Cleared before the mismatch return, so a failed adoption or one from the screen leaves it
    // empty. The next nameRefreshWorker then has the PTSL answer decoded even if its bytes are the
    // same.
    ptslAdoptedMap.clear();
    if (chosen == nullptr) {
        std::string counts;
        for (const auto& candidate : candidates) counts += (counts.empty() ? "" : "/") + std::to_string(candidate.size());
        const std::string n = std::to_string(trackMap.size());
        appendLog(bi("フルネーム: 件数不一致（" + source + " " + counts + " / HUI " + n + "）→ 4文字表示のまま",
                     "Full names: count mismatch (" + source + " " + counts + " / HUI " + n + ") → keeping 4-char names"));
        return;
    }
    const auto& tracks = *chosen;
    // Records the map this list was matched with. nameRefreshWorker may skip decoding only while
    // trackMap still equals this copy.
    if (source == "PTSL") ptslAdoptedMap = trackMap;

    auto names = project<std::string>(tracks, [](const PTSLTrack& t) { return t.name; });
    // Comments are looked up by full name, so they are read again only when the names changed, and
    // after the new names are published.
    if (names != trackMapFull) {
        publish(trackMapFull, names);
        const std::string n = std::to_string(names.size());
        appendLog(bi("✓ トラック名を " + n + " 件取得（フルネーム表示・" + source + "）",
                     "✓ Got " + n + " track names (full names via " + source + ")"));
        refreshComments();
    }
    publish(trackMapColors,
            project<std::optional<std::uint32_t>>(tracks, [](const PTSLTrack& t) { return parseColor(t.colorHex); }));
    auto inputMon = project<bool>(tracks, [](const PTSLTrack& t) { return t.isInputMonitoringOn; });
    if (inputMon != trackMapInputMon) {
        publish(trackMapInputMon, inputMon);
        fullTableDirty = true;
    }
    auto mutes = project<bool>(tracks, [](const PTSLTrack& t) { return t.isMuted; });
    auto soloed = project<bool>(tracks, [](const PTSLTrack& t) { return t.isSoloed; });
    auto recs = project<bool>(tracks, [](const PTSLTrack& t) { return t.isRecordEnabled; });
    auto selected = project<bool>(tracks, [](const PTSLTrack& t) { return t.isSelected; });
    // The four lists come from the same answer and are replaced together, so one difference in any
    // of them is enough to mark the table for sending.
    if (mutes != sessMutes || soloed != sessSolos || recs != sessRecs || selected != sessSelects) {
        sessMutes = std::move(mutes);
        sessSolos = std::move(soloed);
        sessRecs = std::move(recs);
        sessSelects = std::move(selected);
        fullTableDirty = true;
    }
    // Fader entries are indexed by map position and are not filled from the tracks here. When the
    // map's length changes, all of them go back to none.
    if (sessFaders.size() != trackMap.size()) {
        sessFaders.assign(trackMap.size(), std::nullopt);
        fullTableDirty = true;
    }
    ensureSessAutoPanSize();
    sendVisibleFullNames();
    sendVisibleColors();
    sendVisibleInputMons();
    // The flag collects the changes found above and also those refreshComments marked earlier. One
    // pass then sends a row per map entry instead of one pass per kind of change.
    if (fullTableDirty) {
        fullTableDirty = false;
        for (int i = 0; i < static_cast<int>(trackMap.size()); ++i) broadcast(buildTrackRow(i));
    }
}

// Reads the comments on the PTSL queue, away from the main loop, and hands the result back through
// onMain. The names are fetched by a blocking hop, because trackMapFull is main-loop state.
void ReceiverModel::refreshComments() {
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    ptslQueue->post([weak] {
        auto model = weak.lock();
        if (!model) return;
        auto full = model->mainLoop().blockingHop([&] { return model->trackMapFull; });
        if (!full || full->empty()) return;
        auto comments = PTMixComments::read(*model->accessibility, *full);
        if (!comments) return;
        std::vector<std::string> list;
        list.reserve(full->size());
        // One entry per track in name order, with an empty string where no comment was found, so
        // indices match the names. Tracks sharing a name get the same comment.
        for (const auto& name : *full) {
            auto found = comments->find(name);
            list.push_back(found == comments->end() ? std::string() : found->second);
        }
        model->onMain([list = std::move(list)](ReceiverModel& m) {
            // An unchanged list must not set the flag, or the next adoption would resend every row
            // for nothing.
            if (list == m.trackMapComments) return;
            m.trackMapComments = list;
            m.fullTableDirty = true;
        });
    });
}

}  // namespace krv
