/*
 * Builds Pro Tools-like windows, menus and dialogs as elements of an AXTree, under one application
 * element made by the constructor. Windows enter the application's window list through addWindow
 * and their contents come from addChild, while the refill methods clear the old subtree before
 * they build a new one. Press handlers left in the tree call back into the builder later, possibly
 * from another thread. The state they share is guarded by mutex_, which is released before the
 * tree is changed or the hook runs.
 */
#include "ax/ProToolsWindowsBuilder.h"

#include <utility>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"

namespace krv {

ProToolsWindowsBuilder::ProToolsWindowsBuilder(AXTree& tree, ProToolsLanguage language, ProcessID pid)
    : tree_(tree), language_(language), app_(tree.createElement("AXApplication", "Pro Tools")) {
    // The window list exists before the application is registered, so a reader that finds the
    // application also finds a list, empty at first.
    tree_.setAttribute(app_, ax::windowsAttribute, AXValue::elements({}));
    tree_.addApplication(std::string(ax::proToolsBundleIdentifier), pid, app_);
}

std::string_view ProToolsWindowsBuilder::pick(std::string_view ja, std::string_view en) const {
    return language_ == ProToolsLanguage::japanese ? ja : en;
}

std::string_view ProToolsWindowsBuilder::peripheralsTitle() const { return pick("ペリフェラル", "Peripherals"); }

std::string_view ProToolsWindowsBuilder::controllersTabTitle() const {
    return pick("MIDIコントローラー", "MIDI Controllers");
}

AXElement ProToolsWindowsBuilder::addChild(const AXElement& parent, std::string_view role, std::string_view title) {
    AXElement child = tree_.createElement(role, title);
    tree_.appendChild(parent, child);
    return child;
}

// Destroys all descendants of parent but keeps parent itself. An explicit stack replaces
// recursion: for row ▸ cell ▸ text it pops the row, pushes the cell, destroys the row, and goes on
// down until the stack is empty.
void ProToolsWindowsBuilder::clearChildren(const AXElement& parent) {
    std::vector<AXElement> stack = ax::children(tree_, parent);
    // Emptied after the children are copied to the stack and before they are destroyed, so parent
    // does not list destroyed elements.
    tree_.setAttribute(parent, ax::childrenAttribute, AXValue::elements({}));
    while (!stack.empty()) {
        AXElement element = std::move(stack.back());
        stack.pop_back();
        // The kids are read while the element still exists; once it is destroyed there would be no
        // way down to them.
        for (AXElement& kid : ax::children(tree_, element)) stack.push_back(std::move(kid));
        tree_.destroyElement(element);
    }
}

AXElement ProToolsWindowsBuilder::addWindow(std::string_view title, std::string_view subrole) {
    AXElement window = tree_.createElement("AXWindow", title);
    tree_.setAttribute(window, ax::subroleAttribute, AXValue(subrole));
    tree_.setAttribute(window, ax::childrenAttribute, AXValue::elements({}));
    // Listed last, so the window already has its subrole and a child list when it shows up.
    tree_.appendToList(app_, ax::windowsAttribute, window);
    return window;
}

// The window leaves the list first, so it is not found there while its contents are being
// destroyed. clearChildren writes to the window's child list and must run before the window itself
// is destroyed.
void ProToolsWindowsBuilder::closeWindow(const AXElement& window) {
    tree_.removeFromList(app_, ax::windowsAttribute, window);
    clearChildren(window);
    tree_.destroyElement(window);
}

ProToolsWindowsBuilder::EditWindow ProToolsWindowsBuilder::addEditWindow(std::string_view session,
                                                                         const std::vector<TrackRow>& rows) {
    AXElement window = addWindow(std::string(pick("編集: ", "Edit: ")) + std::string(session));
    addChild(window, "AXGroup", pick("ツールバー", "Toolbar"));
    AXElement table = addChild(window, ax::tableRole);
    // The description stays in English for both languages, unlike the window title;
    // findTrackListTable looks for this text.
    tree_.setAttribute(table, ax::descriptionAttribute, AXValue("Track List"));
    setTrackRows(table, rows);
    return EditWindow{window, table};
}

// The table element survives the refill, so EditWindow::table stays usable, but handles to earlier
// rows do not.
void ProToolsWindowsBuilder::setTrackRows(const AXElement& table, const std::vector<TrackRow>& rows) {
    clearChildren(table);
    for (const TrackRow& row : rows) {
        AXElement rowElement = addChild(table, ax::rowRole);
        tree_.setAttribute(rowElement, ax::selectedAttribute, AXValue(row.selected));
        AXElement cell = addChild(rowElement, "AXCell");
        AXElement text = addChild(cell, ax::staticTextRole);
        tree_.setAttribute(text, ax::valueAttribute, AXValue(row.text));
    }
}

AXElement ProToolsWindowsBuilder::addMixWindow(std::string_view session, const std::vector<MixStrip>& strips) {
    AXElement window = addWindow(std::string(pick("ミックス: ", "Mix: ")) + std::string(session));
    setMixStrips(window, strips);
    return window;
}

void ProToolsWindowsBuilder::setMixStrips(const AXElement& mixWindow, const std::vector<MixStrip>& strips) {
    clearChildren(mixWindow);
    AXElement area = addChild(mixWindow, "AXScrollArea");
    for (const MixStrip& strip : strips) {
        AXElement group = addChild(area, "AXGroup");
        AXElement name = addChild(group, ax::popUpButtonRole);
        tree_.setAttribute(name, ax::valueAttribute, AXValue(strip.name));
        addChild(group, ax::buttonRole, "M");
        addChild(group, ax::buttonRole, "S");
        AXElement comment = addChild(group, ax::textFieldRole);
        // With no comment the field exists but has no value set; the default, an empty string,
        // does set one.
        if (strip.comment) tree_.setAttribute(comment, ax::valueAttribute, AXValue(*strip.comment));
    }
}

AXElement ProToolsWindowsBuilder::addMenuBar() {
    AXElement menuBar = tree_.createElement("AXMenuBar");
    tree_.setAttribute(app_, ax::menuBarAttribute, AXValue(menuBar));
    auto addMenu = [&](std::string_view title, const std::vector<std::string_view>& entries) {
        AXElement item = addChild(menuBar, "AXMenuBarItem", title);
        AXElement menu = addChild(item, "AXMenu");
        std::vector<AXElement> made;
        for (std::string_view entry : entries) made.push_back(addChild(menu, "AXMenuItem", entry));
        return made;
    };
    addMenu("Apple", {pick("このMacについて", "About This Mac")});
    addMenu("Pro Tools", {pick("Pro Tools について", "About Pro Tools")});
    addMenu(pick("ファイル", "File"), {pick("新規セッション...", "Create New..."), pick("開く...", "Open Session...")});
    addMenu(pick("トラック", "Track"), {pick("新規...", "New...")});
    std::vector<AXElement> setup =
        addMenu(pick("設定", "Setup"),
                {pick("ハードウェア...", "Hardware..."), pick("プレイバックエンジン...", "Playback Engine..."),
                 pick("ペリフェラル...", "Peripherals..."), "I/O..."});
    addMenu(pick("ウインドウ", "Window"), {pick("ミックス", "Mix"), pick("編集", "Edit")});
    // Index 2 is the third Setup entry, Peripherals; adding or moving entries before it must
    // change this index.
    AXElement peripheralsItem = setup[2];
    tree_.setPressHandler(peripheralsItem, [this] {
        bool open = false;
        {
            std::lock_guard lock(mutex_);
            open = openOnMenuPress_ && !peripherals_;
        }
        // Called after the lock is released: openPeripheralsDialog locks mutex_ itself, and a
        // std::mutex cannot be locked twice by one thread.
        if (open) openPeripheralsDialog();
    });
    return peripheralsItem;
}

void ProToolsWindowsBuilder::setOpenOnMenuPress(bool open) {
    std::lock_guard lock(mutex_);
    openOnMenuPress_ = open;
}

// The window is built without the lock and peripherals_ is checked again under it. If two threads
// both find no dialog and build one, the first to lock stores its window; the second closes its
// own and returns the stored one.
AXElement ProToolsWindowsBuilder::openPeripheralsDialog() {
    if (auto open = peripheralsDialog()) return *open;
    AXElement window = buildPeripheralsDialog();
    std::optional<AXElement> earlier;
    {
        std::lock_guard lock(mutex_);
        if (peripherals_) {
            earlier = peripherals_;
        } else {
            peripherals_ = window;
        }
    }
    // Another thread opened it meanwhile: Pro Tools shows one Peripherals dialog.
    if (earlier) {
        closeWindow(window);
        return *earlier;
    }
    return window;
}

AXElement ProToolsWindowsBuilder::buildPeripheralsDialog() {
    AXElement window = addWindow(peripheralsTitle(), ax::dialogSubrole);
    AXElement tabs = addChild(window, "AXTabGroup");
    const std::vector<std::string_view> tabTitles = {
        pick("同期", "Synchronization"), pick("マシンコントロール", "Machine Control"), controllersTabTitle(),
        pick("イーサネットコントローラー", "Ethernet Controllers"), pick("マイクプリアンプ", "Mic Preamps")};
    for (std::string_view title : tabTitles) {
        AXElement tab = addChild(tabs, ax::radioButtonRole, title);
        // The handler owns a copy of the title and just records it; the controls shown stay the
        // same whichever tab is pressed.
        tree_.setPressHandler(tab, [this, title = std::string(title)] {
            std::lock_guard lock(mutex_);
            selectedTab_ = title;
        });
    }
    // The controller rows sit inside the tab group, so the dialog's own texts never mention HUI.
    AXElement controllers = addChild(tabs, "AXGroup");
    AXElement type = addChild(controllers, ax::popUpButtonRole);
    tree_.setAttribute(type, ax::valueAttribute, AXValue("HUI"));
    AXElement port = addChild(controllers, ax::popUpButtonRole);
    tree_.setAttribute(port, ax::valueAttribute, AXValue("Korvane"));
    AXElement cancel = addChild(window, ax::buttonRole, pick("キャンセル", "Cancel"));
    tree_.setPressHandler(cancel, [this] { confirmPeripherals(false); });
    AXElement ok = addChild(window, ax::buttonRole, "OK");
    tree_.setPressHandler(ok, [this] { confirmPeripherals(true); });
    return window;
}

// Taking the dialog out of peripherals_ under the lock makes the first press win: a second OK
// finds nothing, so it neither counts nor calls the hook again.
void ProToolsWindowsBuilder::confirmPeripherals(bool confirmed) {
    std::optional<AXElement> window;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        window = std::exchange(peripherals_, std::nullopt);
        if (confirmed && window) {
            ++confirmations_;
            hook = onPeripheralsConfirmed_;
        }
    }
    if (window) closeWindow(*window);
    // Runs last, on a copy and without the lock, so the hook sees the dialog gone and may call
    // back into the builder, even to replace itself.
    if (hook) hook();
}

std::optional<AXElement> ProToolsWindowsBuilder::peripheralsDialog() const {
    std::lock_guard lock(mutex_);
    return peripherals_;
}

void ProToolsWindowsBuilder::setOnPeripheralsConfirmed(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onPeripheralsConfirmed_ = std::move(hook);
}

int ProToolsWindowsBuilder::peripheralsConfirmations() const {
    std::lock_guard lock(mutex_);
    return confirmations_;
}

std::string ProToolsWindowsBuilder::selectedPeripheralsTab() const {
    std::lock_guard lock(mutex_);
    return selectedTab_;
}

AXElement ProToolsWindowsBuilder::addHUIDialog(std::vector<std::string> texts) {
    if (texts.empty()) {
        texts.emplace_back(pick("HUI コントローラーが応答しません。", "The HUI controller is not responding."));
        texts.emplace_back(pick("接続を確認してください。", "Check its connection."));
    }
    AXElement dialog = addWindow("", ax::dialogSubrole);
    for (const std::string& text : texts) {
        AXElement label = addChild(dialog, ax::staticTextRole);
        tree_.setAttribute(label, ax::valueAttribute, AXValue(text));
    }
    AXElement ok = addChild(dialog, ax::buttonRole, "OK");
    // The dialog is not kept in peripherals_, so several can be open at once, and each OK closes
    // the one its handler captured.
    tree_.setPressHandler(ok, [this, dialog] { closeWindow(dialog); });
    return dialog;
}

}  // namespace krv
