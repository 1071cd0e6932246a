/*
 * Drives Pro Tools through its own windows and menus so that it reopens its MIDI ports. The run
 * clears HUI dialogs, gets the Peripherals window open, selects a tab if it is found and presses
 * OK, returning a message at the first step that cannot go on. Window lists are read afresh at
 * each step, because every press may change them. Titles are compared in Japanese and English
 * throughout, and pauses go through the given sleeper.
 */
#include "ax/PTReconnector.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"
#include "runtime/Language.h"

namespace krv::PTReconnector {
namespace {

// Matched as whole window titles; the menu search has its own prefix test, since menu items may
// carry a trailing ellipsis.
const std::vector<std::string_view> peripheralsTitles = {"ペリフェラル", "Peripherals"};
// Matched as substrings of the tab's title, unlike the window and OK titles, which must be equal.
const std::vector<std::string_view> controllersTabTitles = {"MIDIコントローラー", "MIDI Controllers"};
const std::vector<std::string_view> okTitles = {"OK"};
constexpr std::string_view huiMarker = "HUI";

bool containsAny(std::string_view text, const std::vector<std::string_view>& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

bool equalsAny(std::string_view text, const std::vector<std::string_view>& candidates) {
    return std::find(candidates.begin(), candidates.end(), text) != candidates.end();
}

std::optional<AXElement> findOKButton(const Accessibility& ax, const AXElement& root) {
    // The empty list switches substring matching off, so a longer title that merely contains OK is
    // not pressed.
    return firstDescendant(ax, root, ax::buttonRole, {}, okTitles, searchDepth);
}

// The dialog's own static texts, joined without separator: the message Pro Tools shows.
std::string dialogText(const Accessibility& ax, const AXElement& dialog) {
    std::string text;
    // Only direct children are read; text nested inside a group does not contribute.
    for (const AXElement& child : ax::children(ax, dialog)) {
        if (ax::textAttr(ax, child, ax::roleAttribute) != ax::staticTextRole) continue;
        if (auto value = ax::textAttr(ax, child, ax::valueAttribute)) text += *value;
    }
    return text;
}

// One pass over the windows; true when it confirmed at least one HUI dialog.
bool dismissPass(Accessibility& ax, const AXElement& app, Sleeper& sleeper) {
    bool dismissed = false;
    for (const AXElement& window : ax::elementList(ax, app, ax::windowsAttribute)) {
        // A window without a subrole compares unequal and is skipped too.
        if (ax::textAttr(ax, window, ax::subroleAttribute) != ax::dialogSubrole) continue;
        if (dialogText(ax, window).find(huiMarker) == std::string::npos) continue;
        if (std::optional<AXElement> ok = findOKButton(ax, window)) {
            ax.press(*ok);
            sleeper.sleep(afterHUIDialogOK);
            // Set only after a press, so a HUI dialog with no OK button cannot keep the passes
            // going.
            dismissed = true;
        }
    }
    return dismissed;
}

std::optional<AXElement> waitForPeripheralsWindow(const Accessibility& ax, const AXElement& app, Sleeper& sleeper) {
    // Looks before sleeping, so a window that is already open costs no delay. With 25 polls of 0.2
    // s the wait ends after about 5 s.
    for (int poll = 0; poll < maxWindowPolls; ++poll) {
        if (auto window = findWindow(ax, app, peripheralsTitles)) return window;
        sleeper.sleep(windowPollInterval);
    }
    return std::nullopt;
}

}  // namespace

std::optional<AXElement> findWindow(const Accessibility& ax, const AXElement& app,
                                    const std::vector<std::string_view>& titles) {
    for (const AXElement& window : ax::elementList(ax, app, ax::windowsAttribute)) {
        if (equalsAny(ax::textOrEmpty(ax, window, ax::titleAttribute), titles)) return window;
    }
    return std::nullopt;
}

bool pressPeripheralsMenuItem(Accessibility& ax, const AXElement& app) {
    std::optional<AXElement> menuBar = ax::elementAttr(ax, app, ax::menuBarAttribute);
    if (!menuBar) return false;
    std::vector<AXElement> items = ax::children(ax, *menuBar);
    for (std::size_t i = 1; i < items.size(); ++i) {  // item 0 is the system menu
        // A menu bar item holds its menu as first child, and the entries are that menu's children,
        // hence the two levels.
        std::optional<AXElement> menu = ax::firstChild(ax, items[i]);
        if (!menu) continue;
        for (const AXElement& entry : ax::children(ax, *menu)) {
            std::string title = ax::textOrEmpty(ax, entry, ax::titleAttribute);
            if (title.starts_with("ペリフェラル") || title.starts_with("Peripherals")) {
                ax.press(entry);
                // Tells that the item was found and pressed, not that the window opened; the
                // caller polls for that.
                return true;
            }
        }
    }
    return false;
}

void dismissHUIDialogs(Accessibility& ax, const AXElement& app, Sleeper& sleeper) {
    // Another pass follows each successful one, to catch dialogs that appear once earlier ones are
    // confirmed. The limit ends the loop if a dialog keeps coming back.
    for (int pass = 1; pass <= maxDismissPasses; ++pass) {
        if (!dismissPass(ax, app, sleeper)) return;
    }
}

std::optional<AXElement> firstDescendant(const Accessibility& ax, const AXElement& root, std::string_view role,
                                         const std::vector<std::string_view>& nameContainsAny,
                                         const std::vector<std::string_view>& nameIsAny, int maxDepth) {
    std::deque<std::pair<AXElement, int>> queue;
    // Starting with root in the set keeps a child that links back to it from being queued; root
    // itself is never tested against the role.
    std::unordered_set<AXElement, AXElementHash> seen{root};
    auto enqueueChildren = [&](const AXElement& parent, int depth) {
        for (AXElement& child : ax::children(ax, parent)) {
            // The set takes its copy before the element is moved into the queue, so the order of
            // these two steps matters.
            if (seen.insert(child).second) queue.emplace_back(std::move(child), depth);
        }
    };
    enqueueChildren(root, 1);
    while (!queue.empty()) {
        // The pair is moved out into its own object, so entry stays valid after the slot is
        // popped.
        auto [entry, depth] = std::move(queue.front());
        queue.pop_front();
        // The role is checked first, so titles are requested only for elements that could match.
        if (ax::textAttr(ax, entry, ax::roleAttribute) == role) {
            std::string title = ax::textOrEmpty(ax, entry, ax::titleAttribute);
            if (containsAny(title, nameContainsAny) || equalsAny(title, nameIsAny)) return entry;
        }
        // With maxDepth 3, an entry at depth 2 queues its children at depth 3; those are tested,
        // but their own children are not requested.
        if (depth < maxDepth) enqueueChildren(entry, depth + 1);
    }
    return std::nullopt;
}

std::string run(Accessibility& ax, Sleeper& sleeper) {
    std::optional<AXElement> app = ax::proToolsApplication(ax);
    if (!app) return bi("✗ Pro Tools が起動していません", "✗ Pro Tools is not running");

    dismissHUIDialogs(ax, *app, sleeper);

    // A Peripherals window that is already open is used as it is.
    if (!findWindow(ax, *app, peripheralsTitles) && !pressPeripheralsMenuItem(ax, *app)) {
        return bi("✗ メニューの「ペリフェラル」が見つかりません（PT のメニュー構成が想定外）",
                  "✗ \"Peripherals\" menu item not found (unexpected PT menu layout)");
    }
    // Also fetches the window that was already open, in which case the first poll returns it.
    std::optional<AXElement> window = waitForPeripheralsWindow(ax, *app, sleeper);
    if (!window) return bi("✗ ペリフェラル画面が開きません", "✗ The Peripherals dialog did not open");

    // A missing tab is not an error: the dialog may already show it, and OK alone re-grabs the ports.
    if (auto tab = firstDescendant(ax, *window, ax::radioButtonRole, controllersTabTitles, {}, searchDepth)) {
        ax.press(*tab);
        // The OK button is looked up only after this pause, so the search sees the dialog as it
        // stands after the tab change.
        sleeper.sleep(afterControllersTab);
    }
    std::optional<AXElement> ok = findOKButton(ax, *window);
    if (!ok) {
        return bi("✗ OK ボタンが見つかりません（ペリフェラル画面が開いたままです。手で OK を押してください）",
                  "✗ OK button not found (the Peripherals dialog is left open; please press OK manually)");
    }
    ax.press(*ok);
    return bi("✓ ペリフェラル画面を開閉しました（PT が MIDI ポートを掴み直します）",
              "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)");
}

}  // namespace krv::PTReconnector
