// The simulated Pro Tools' windows as an accessibility tree: the Edit window's Track List, the Mix
// window's strips with their comments, the Setup menu with its Peripherals item, the Peripherals
// dialog and, when asked for, HUI warning dialogs. Shaped by the same builder the receiver's tests
// use, and kept in step with the session by the simulator (sync() after every change).
//
// The tree is for a receiver running in the simulator's own process: it is handed over as that
// receiver's accessibility layer. Nothing here crosses a process boundary.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Session.h"
#include "ax/AXTree.h"
#include "ax/ProToolsWindowsBuilder.h"

namespace krv::ptsim {

struct WindowsOptions {
    ProToolsLanguage language = ProToolsLanguage::english;  // the titles Pro Tools' UI shows
    int huiDialogs = 0;                                     // HUI warnings open from the start
    std::string sessionName = "ptsim";                      // "Edit: {name}", "Mix: {name}"
};

class Windows {
public:
    explicit Windows(WindowsOptions options);
    // Takes the application and its elements out of the tree, so a reader that still holds the tree
    // finds no Pro Tools and presses on old elements reach nothing.
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // What the receiver is given as its accessibility layer.
    std::shared_ptr<AXTree> tree() const { return tree_; }
    ProToolsWindowsBuilder& builder() { return *builder_; }

    // Brings the Track List and the Mix window up to date with the session; cheap when nothing the
    // windows show has changed. Called under the simulator's state lock.
    void sync(const Session& session);

    // Called on the pressing thread after OK in the Peripherals dialog has closed it.
    void setOnPeripheralsConfirmed(std::function<void()> hook);

    // The texts the windows show for a session, in the tree's order.
    // Track List: every track, hidden ones included, numbered like Pro Tools' list ("3. Bass").
    static std::vector<ProToolsWindowsBuilder::TrackRow> trackRows(const Session& session);
    // Mix window: one strip per shown (not hidden) track, its full name and comment.
    static std::vector<ProToolsWindowsBuilder::MixStrip> mixStrips(const Session& session);

private:
    void destroySubtree(const AXElement& root);

    std::shared_ptr<AXTree> tree_;
    std::unique_ptr<ProToolsWindowsBuilder> builder_;
    AXElement table_;
    AXElement mixWindow_;
    std::optional<std::vector<ProToolsWindowsBuilder::TrackRow>> shownRows_;
    std::optional<std::vector<ProToolsWindowsBuilder::MixStrip>> shownStrips_;
};

}  // namespace krv::ptsim
