/*
 * Mirrors a session into an accessibility tree. sync() derives the rows and strips from the
 * session, compares them with the ones last written and calls the builder only for a list that
 * differs. The tree is shared and may outlive this object, so the destructor removes the
 * application and its elements instead of relying on the tree's own end.
 */
#include "Windows.h"

#include <utility>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"

namespace krv::ptsim {
namespace {

using TrackRow = ProToolsWindowsBuilder::TrackRow;
using MixStrip = ProToolsWindowsBuilder::MixStrip;

// Must compare each field that trackRows() fills in; one left out here could change in the session
// without reaching the tree. The same holds for sameStrips() and mixStrips().
bool sameRows(const std::vector<TrackRow>& a, const std::vector<TrackRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].selected != b[i].selected) return false;
    }
    return true;
}

bool sameStrips(const std::vector<MixStrip>& a, const std::vector<MixStrip>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].comment != b[i].comment) return false;
    }
    return true;
}

}  // namespace

Windows::Windows(WindowsOptions options)
    : tree_(std::make_shared<AXTree>()),
      builder_(std::make_unique<ProToolsWindowsBuilder>(*tree_, options.language)) {
    // Both windows start empty. shownRows_ and shownStrips_ are still unset, which makes the first
    // sync() write both lists even for an empty session.
    table_ = builder_->addEditWindow(options.sessionName, {}).table;
    mixWindow_ = builder_->addMixWindow(options.sessionName, {});
    builder_->addMenuBar();
    for (int i = 0; i < options.huiDialogs; ++i) builder_->addHUIDialog();
}

Windows::~Windows() {
    builder_->setOnPeripheralsConfirmed(nullptr);
    // Fetched first, because destroySubtree() needs this element as its root after the application
    // has left the tree.
    const AXElement app = builder_->application();
    tree_->removeApplication(ProToolsWindowsBuilder::defaultProcessID);
    destroySubtree(app);
}

void Windows::destroySubtree(const AXElement& root) {
    std::vector<AXElement> stack{root};
    while (!stack.empty()) {
        AXElement element = std::move(stack.back());
        stack.pop_back();
        // Children, windows and the menu bar are separate attributes, so all three are followed.
        // They are read before the element is destroyed, since afterwards it could not lead to
        // them.
        for (AXElement& kid : ax::children(*tree_, element)) stack.push_back(std::move(kid));
        for (AXElement& window : ax::elementList(*tree_, element, ax::windowsAttribute)) {
            stack.push_back(std::move(window));
        }
        if (auto menuBar = ax::elementAttr(*tree_, element, ax::menuBarAttribute)) stack.push_back(*menuBar);
        tree_->destroyElement(element);
    }
}

void Windows::sync(const Session& session) {
    auto rows = trackRows(session);
    // The two lists are checked separately: hiding a track changes only the strips, selecting one
    // only the rows, and a fader move neither.
    if (!shownRows_ || !sameRows(*shownRows_, rows)) {
        builder_->setTrackRows(table_, rows);
        shownRows_ = std::move(rows);
    }
    auto strips = mixStrips(session);
    if (!shownStrips_ || !sameStrips(*shownStrips_, strips)) {
        builder_->setMixStrips(mixWindow_, strips);
        shownStrips_ = std::move(strips);
    }
}

void Windows::setOnPeripheralsConfirmed(std::function<void()> hook) {
    builder_->setOnPeripheralsConfirmed(std::move(hook));
}

std::vector<TrackRow> Windows::trackRows(const Session& session) {
    std::vector<TrackRow> rows;
    rows.reserve(session.size());
    int number = 0;
    for (const Track& t : session.tracks()) {
        // The number counts hidden tracks too: with Kick, a hidden Snare and Bass, the list shows
        // "3. Bass" while the mix window has two strips.
        rows.push_back(TrackRow{std::to_string(++number) + ". " + t.name, t.select});
    }
    return rows;
}

std::vector<MixStrip> Windows::mixStrips(const Session& session) {
    std::vector<MixStrip> strips;
    for (int index : session.shownTracks()) {
        const Track& t = session.tracks()[static_cast<std::size_t>(index)];
        strips.push_back(MixStrip{t.name, t.comment});
    }
    return strips;
}

}  // namespace krv::ptsim
