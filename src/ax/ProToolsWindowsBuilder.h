// Shapes an in-memory element tree like Pro Tools' windows, for tests and the simulator.
// The receiver itself never uses it: it only reads whatever tree the accessibility layer shows.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax/AXTree.h"

namespace krv {

enum class ProToolsLanguage { english, japanese };

// Holds the tree by reference and installs press handlers that reach back into the builder:
// the builder must outlive every press on the tree.
class ProToolsWindowsBuilder {
public:
    struct TrackRow {
        std::string text;  // as the list shows it, e.g. "1. Kick"
        bool selected = false;
    };
    struct EditWindow {
        AXElement window;
        AXElement table;  // the "Track List" table, a direct child of the window
    };
    struct MixStrip {
        std::string name;                                    // the strip's name pop-up
        std::optional<std::string> comment = std::string();  // none: a field whose value cannot be read
    };

    static constexpr ProcessID defaultProcessID = 4242;

    // Registers a running "com.avid.ProTools" whose application element has an empty window list.
    explicit ProToolsWindowsBuilder(AXTree& tree, ProToolsLanguage language = ProToolsLanguage::english,
                                    ProcessID pid = defaultProcessID);
    ProToolsWindowsBuilder(const ProToolsWindowsBuilder&) = delete;
    ProToolsWindowsBuilder& operator=(const ProToolsWindowsBuilder&) = delete;

    AXTree& tree() { return tree_; }
    ProToolsLanguage language() const { return language_; }
    AXElement application() const { return app_; }

    // A window at the end of "AXWindows".
    AXElement addWindow(std::string_view title, std::string_view subrole = "AXStandardWindow");
    // Takes the window out of "AXWindows" and destroys it.
    void closeWindow(const AXElement& window);

    // The Edit window ("Edit: {session}" / "編集: {session}") with the "Track List" table as a direct child.
    EditWindow addEditWindow(std::string_view session, const std::vector<TrackRow>& rows);
    // Replaces the table's rows: row ▸ cell ▸ static text holding the row text.
    void setTrackRows(const AXElement& table, const std::vector<TrackRow>& rows);

    // The Mix window ("Mix: {session}" / "ミックス: {session}"); returns the window.
    AXElement addMixWindow(std::string_view session, const std::vector<MixStrip>& strips);
    // Replaces the strips: window ▸ strip area ▸ strip group ▸ name pop-up, comment field, buttons.
    void setMixStrips(const AXElement& mixWindow, const std::vector<MixStrip>& strips);

    // The menu bar: system menu first, then Pro Tools' menus, Setup holding the Peripherals item.
    // Returns the Peripherals item; pressing it opens the dialog when openOnMenuPress is set.
    AXElement addMenuBar();
    void setOpenOnMenuPress(bool open);

    // The Peripherals dialog with its tab row (MIDI Controllers among them), Cancel and OK.
    // OK closes it and calls the confirmation hook; Cancel only closes it. Returns the window.
    AXElement openPeripheralsDialog();
    std::optional<AXElement> peripheralsDialog() const;
    void setOnPeripheralsConfirmed(std::function<void()> hook);
    int peripheralsConfirmations() const;
    // The tab last pressed in the dialog, empty when none.
    std::string selectedPeripheralsTab() const;

    // A dialog (subrole "AXDialog") whose static texts are `texts` (default: a warning that mentions HUI),
    // with an OK button that closes it.
    AXElement addHUIDialog(std::vector<std::string> texts = {});

    std::string_view peripheralsTitle() const;
    std::string_view controllersTabTitle() const;

private:
    std::string_view pick(std::string_view ja, std::string_view en) const;
    AXElement addChild(const AXElement& parent, std::string_view role, std::string_view title = {});
    void clearChildren(const AXElement& parent);
    AXElement buildPeripheralsDialog();
    void confirmPeripherals(bool confirmed);

    AXTree& tree_;
    ProToolsLanguage language_;
    AXElement app_;

    mutable std::mutex mutex_;
    bool openOnMenuPress_ = true;
    std::optional<AXElement> peripherals_;
    std::function<void()> onPeripheralsConfirmed_;
    int confirmations_ = 0;
    std::string selectedTab_;
};

}  // namespace krv
