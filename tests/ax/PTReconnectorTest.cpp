/*
 * Checks the steps by which PTReconnector opens and confirms the Peripherals dialog: HUI warnings
 * are dismissed before the menu is used, a dialog that is already open is taken as it is,
 * otherwise the menu item is pressed and the window polled for, and then the controllers tab and
 * OK are pressed. Three records are compared: the message that run returns, the titles pressed in
 * the AXTree, and the pauses asked of a RecordingSleeper. Together they fix both the order of the
 * steps and the waiting between them. The menu search, the dismissal of warnings and the
 * breadth-first element search are also called directly, to reach shapes that a whole run would
 * hide.
 */
#include "ax/PTReconnector.h"

#include <gtest/gtest.h>

#include "AXTestSupport.h"
#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"
#include "ax/ProToolsWindowsBuilder.h"
#include "runtime/Language.h"

namespace krv {
namespace {

using testing::RecordingSleeper;

// The expected messages go through bi with both wordings, so the tests don't depend on which form
// it yields. They are built once, at static initialisation, and a change of language inside a test
// would not alter them.
const std::string succeeded = bi("✓ ペリフェラル画面を開閉しました（PT が MIDI ポートを掴み直します）",
                                 "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)");
const std::string menuItemMissing = bi("✗ メニューの「ペリフェラル」が見つかりません（PT のメニュー構成が想定外）",
                                       "✗ \"Peripherals\" menu item not found (unexpected PT menu layout)");
const std::string didNotOpen = bi("✗ ペリフェラル画面が開きません", "✗ The Peripherals dialog did not open");
const std::string okMissing =
    bi("✗ OK ボタンが見つかりません（ペリフェラル画面が開いたままです。手で OK を押してください）",
       "✗ OK button not found (the Peripherals dialog is left open; please press OK manually)");

std::vector<std::string> pressedTitles(const AXTree& tree) { return tree.pressedTitles(); }

class PTReconnectorRun : public ::testing::Test {
protected:
    AXTree tree;
    RecordingSleeper sleeper;
};

// No builder is made, so the tree holds no Pro Tools application. run must give up at once, with
// nothing pressed and no pause.
TEST_F(PTReconnectorRun, ProToolsNotRunning) {
    EXPECT_EQ(PTReconnector::run(tree, sleeper), bi("✗ Pro Tools が起動していません", "✗ Pro Tools is not running"));
    EXPECT_TRUE(tree.pressed().empty());
    EXPECT_TRUE(sleeper.sleeps.empty());
}

TEST_F(PTReconnectorRun, OpensTheDialogPicksTheControllersTabAndConfirmsInEitherLanguage) {
    struct Case {
        ProToolsLanguage language;
        // In order of pressing. Index 1 is the tab, which is also compared with the builder's
        // selected tab below.
        std::vector<std::string> presses;
    };
    const Case cases[] = {
        {ProToolsLanguage::english, {"Peripherals...", "MIDI Controllers", "OK"}},
        {ProToolsLanguage::japanese, {"ペリフェラル...", "MIDIコントローラー", "OK"}},
    };
    for (const Case& c : cases) {
        AXTree caseTree;
        RecordingSleeper caseSleeper;
        ProToolsWindowsBuilder pt(caseTree, c.language);
        pt.addMenuBar();
        // An unrelated window is open as well, so the dialog has to be picked out by its title and
        // not just taken as the first window.
        pt.addEditWindow("Song", {});
        int confirmed = 0;
        pt.setOnPeripheralsConfirmed([&] { ++confirmed; });

        EXPECT_EQ(PTReconnector::run(caseTree, caseSleeper), succeeded);
        EXPECT_EQ(pressedTitles(caseTree), c.presses);
        EXPECT_EQ(pt.selectedPeripheralsTab(), c.presses[1]);
        EXPECT_EQ(confirmed, 1);
        EXPECT_FALSE(pt.peripheralsDialog());
        // Found on the first poll, so the only pause is the one after the tab.
        EXPECT_EQ(caseSleeper.sleeps, (std::vector<Seconds>{PTReconnector::afterControllersTab}));
    }
}

TEST_F(PTReconnectorRun, AnOpenDialogIsUsedWithoutTheMenu) {
    ProToolsWindowsBuilder pt(tree);
    // The menu is available, so its absence from the presses shows that it was passed over and not
    // that it could not be found.
    pt.addMenuBar();
    pt.openPeripheralsDialog();
    EXPECT_EQ(PTReconnector::run(tree, sleeper), succeeded);
    EXPECT_EQ(pressedTitles(tree), (std::vector<std::string>{"MIDI Controllers", "OK"}));
    EXPECT_EQ(pt.peripheralsConfirmations(), 1);
}

// Without the tab, run skips both the press and the pause that follows it, so no sleep is
// recorded. This OK button has no reaction and the window stays, yet the result is success: run
// reports that OK was pressed and does not wait for the dialog to go.
TEST_F(PTReconnectorRun, AMissingTabIsNotAnError) {
    ProToolsWindowsBuilder pt(tree);
    AXElement window = pt.addWindow("Peripherals", ax::dialogSubrole);
    tree.appendChild(window, tree.createElement(ax::buttonRole, "OK"));
    EXPECT_EQ(PTReconnector::run(tree, sleeper), succeeded);
    EXPECT_EQ(pressedTitles(tree), (std::vector<std::string>{"OK"}));
    EXPECT_TRUE(sleeper.sleeps.empty());
}

TEST_F(PTReconnectorRun, AMissingOKLeavesTheDialogOpen) {
    ProToolsWindowsBuilder pt(tree);
    // A Japanese title under a builder left at its English default: run looks for the titles of
    // both languages.
    AXElement window = pt.addWindow("ペリフェラル", ax::dialogSubrole);
    AXElement tabs = tree.createElement("AXTabGroup");
    tree.appendChild(window, tabs);
    // At depth 2 and therefore within reach. It is pressed before the search for OK fails, so the
    // tab has already been switched when run reports the error.
    tree.appendChild(tabs, tree.createElement(ax::radioButtonRole, "MIDIコントローラー"));
    AXElement deep = tree.createElement("AXGroup");  // an OK at depth 4 is beyond the search
    tree.appendChild(tabs, deep);
    AXElement deeper = tree.createElement("AXGroup");
    tree.appendChild(deep, deeper);
    tree.appendChild(deeper, tree.createElement(ax::buttonRole, "OK"));
    // Within reach at depth 1, but the title must equal "OK" exactly, and the lower-case k rules
    // it out.
    tree.appendChild(window, tree.createElement(ax::buttonRole, "Ok"));

    EXPECT_EQ(PTReconnector::run(tree, sleeper), okMissing);
    EXPECT_EQ(pressedTitles(tree), (std::vector<std::string>{"MIDIコントローラー"}));
    EXPECT_TRUE(PTReconnector::findWindow(tree, pt.application(), {"ペリフェラル"}));
}

TEST_F(PTReconnectorRun, TheMenuItemMustSitInATopLevelMenuAfterTheSystemMenu) {
    struct Case {
        const char* what;
        std::function<void(AXTree&, ProToolsWindowsBuilder&)> shape;
        bool found;
    };
    // Builds bar, bar item, menu and entries, with one inner list per bar item. The first list is
    // the system menu, which is why the cases put "About" there. The shapes below capture this
    // lambda by reference, so it has to be declared before them and outlive them.
    auto menuBarWith = [](AXTree& t, ProToolsWindowsBuilder& p, std::vector<std::vector<const char*>> menus) {
        AXElement bar = t.createElement("AXMenuBar");
        t.setAttribute(p.application(), ax::menuBarAttribute, AXValue(bar));
        for (const auto& entries : menus) {
            AXElement item = t.createElement("AXMenuBarItem");
            t.appendChild(bar, item);
            AXElement menu = t.createElement("AXMenu");
            t.appendChild(item, menu);
            for (const char* entry : entries) t.appendChild(menu, t.createElement("AXMenuItem", entry));
        }
        return bar;
    };
    const Case cases[] = {
        {"no menu bar", [](AXTree&, ProToolsWindowsBuilder&) {}, false},
        {"menu bar of another type",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             // A string where an element is expected counts as having no menu bar.
             t.setAttribute(p.application(), ax::menuBarAttribute, AXValue("menu"));
         },
         false},
        {"only in the system menu",
         [&](AXTree& t, ProToolsWindowsBuilder& p) { menuBarWith(t, p, {{"Peripherals..."}}); }, false},
        {"no such item",
         [&](AXTree& t, ProToolsWindowsBuilder& p) {
             menuBarWith(t, p, {{"About"}, {"Hardware...", "I/O..."}});
         },
         false},
        {"title only contains it",
         [&](AXTree& t, ProToolsWindowsBuilder& p) {
             // The word is there but not at the start, and only a title that begins with it
             // matches.
             menuBarWith(t, p, {{"About"}, {"Show Peripherals"}});
         },
         false},
        {"in a submenu",
         [&](AXTree& t, ProToolsWindowsBuilder& p) {
             AXElement bar = menuBarWith(t, p, {{"About"}, {"Options"}});
             // Index 1 is the bar item after the system menu, and index 0 is its menu. The submenu
             // hangs under that menu's "Options" entry, which puts the wanted item two levels
             // below the place that is searched.
             AXElement options = ax::children(t, ax::children(t, bar)[1])[0];
             AXElement sub = t.createElement("AXMenu");
             t.appendChild(ax::children(t, options)[0], sub);
             t.appendChild(sub, t.createElement("AXMenuItem", "Peripherals..."));
         },
         false},
        {"item without a menu is skipped",
         [&](AXTree& t, ProToolsWindowsBuilder& p) {
             AXElement bar = menuBarWith(t, p, {{"About"}, {"Peripherals..."}});
             AXElement bare = t.createElement("AXMenuBarItem");
             // The list is copied while the temporary value it belongs to still lives, then
             // written back whole, because the new item has to go in the middle and appendChild
             // only adds at the end.
             AXValue::List items = *t.copyAttributeValue(bar, ax::childrenAttribute).value().list();
             // Index 1 puts the bare item between the system menu and the real one, so the search
             // has to go on after a bar item that has no menu.
             items.insert(items.begin() + 1, AXValue(bare));
             t.setAttribute(bar, ax::childrenAttribute, AXValue(items));
         },
         true},
        {"Japanese prefix",
         [&](AXTree& t, ProToolsWindowsBuilder& p) {
             // Ends in a single ellipsis character where the builder's own title has three dots,
             // so what follows the prefix doesn't matter.
             menuBarWith(t, p, {{"About"}, {"ペリフェラル…"}});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AXTree caseTree;
        RecordingSleeper caseSleeper;
        ProToolsWindowsBuilder pt(caseTree);
        c.shape(caseTree, pt);
        EXPECT_EQ(PTReconnector::pressPeripheralsMenuItem(caseTree, pt.application()), c.found);
        EXPECT_EQ(caseTree.pressed().size(), c.found ? 1u : 0u);
        // Only the failing shapes go on to a full run. In the others the direct call has already
        // pressed the item, and these hand-made entries open no dialog, so run would merely poll
        // to its end.
        if (!c.found) {
            EXPECT_EQ(PTReconnector::run(caseTree, caseSleeper), menuItemMissing);
            EXPECT_TRUE(caseSleeper.sleeps.empty());
        }
    }
}

TEST_F(PTReconnectorRun, TheDialogIsPolledTwentyFiveTimes) {
    ProToolsWindowsBuilder pt(tree);
    pt.addMenuBar();
    // The menu press still succeeds but no dialog follows, which separates this message from the
    // one for a missing menu item.
    pt.setOpenOnMenuPress(false);
    EXPECT_EQ(PTReconnector::run(tree, sleeper), didNotOpen);
    // One pause for each unsuccessful look: 25 pauses of 0.2 s make run give up after about 5 s.
    EXPECT_EQ(sleeper.sleeps, std::vector<Seconds>(PTReconnector::maxWindowPolls, PTReconnector::windowPollInterval));
}

TEST_F(PTReconnectorRun, ADialogThatOpensLateIsFound) {
    ProToolsWindowsBuilder pt(tree);
    pt.addMenuBar();
    pt.setOpenOnMenuPress(false);
    sleeper.onSleep = [&](int count) {
        // The dialog opens during the third pause and is found by the next look. That gives three
        // polling pauses of 0.2 s and then the 0.6 s after the tab.
        if (count == 3) pt.openPeripheralsDialog();
    };
    EXPECT_EQ(PTReconnector::run(tree, sleeper), succeeded);
    EXPECT_EQ(sleeper.sleeps, (std::vector<Seconds>{0.2, 0.2, 0.2, 0.6}));
}

TEST_F(PTReconnectorRun, HUIDialogsAreConfirmedBeforeTheMenuIsUsed) {
    ProToolsWindowsBuilder pt(tree);
    pt.addMenuBar();
    pt.addHUIDialog();
    // The static texts are joined without a separator before the marker is looked for: "Surface H"
    // and "UI lost" give "Surface HUI lost".
    pt.addHUIDialog({"Surface H", "UI lost"});  // the marker spans two texts
    // Made by the same helper as the warnings, so only its text sets it apart. Pressing OK here
    // would confirm a question that has nothing to do with HUI.
    AXElement save = pt.addHUIDialog({"Save changes?"});
    AXElement field = tree.createElement(ax::textFieldRole);  // not a static text: does not count
    tree.setAttribute(field, ax::valueAttribute, AXValue("HUI"));
    tree.appendChild(save, field);
    // Has HUI in its title and an OK button, but without the dialog subrole it must be left alone.
    AXElement plain = pt.addWindow("HUI setup");  // not a dialog
    tree.appendChild(plain, tree.createElement(ax::buttonRole, "OK"));

    EXPECT_EQ(PTReconnector::run(tree, sleeper), succeeded);
    // Both in the first pass, a second pass finds none, then the menu.
    EXPECT_EQ(pressedTitles(tree), (std::vector<std::string>{"OK", "OK", "Peripherals...", "MIDI Controllers", "OK"}));
    // 0.4 s after each warning's OK and 0.6 s after the tab. The second pass, which finds nothing,
    // adds no pause.
    EXPECT_EQ(sleeper.sleeps, (std::vector<Seconds>{0.4, 0.4, 0.6}));
    EXPECT_EQ(ax::elementList(tree, pt.application(), ax::windowsAttribute).size(), 2u);  // Save and HUI setup
}

TEST_F(PTReconnectorRun, ADialogThatWillNotCloseCostsAtMostFivePasses) {
    ProToolsWindowsBuilder pt(tree);
    // The title is empty, so the dialog can only be recognised by its static text.
    AXElement stuck = pt.addWindow("", ax::dialogSubrole);
    AXElement text = tree.createElement(ax::staticTextRole);
    tree.setAttribute(text, ax::valueAttribute, AXValue("HUI offline"));
    tree.appendChild(stuck, text);
    tree.appendChild(stuck, tree.createElement(ax::buttonRole, "OK"));  // no handler: stays open

    PTReconnector::dismissHUIDialogs(tree, pt.application(), sleeper);
    // One press per pass, and then the function returns although the dialog is still there. With
    // five passes of 0.4 s, a stuck warning costs 2 s at most.
    EXPECT_EQ(tree.pressed().size(), static_cast<std::size_t>(PTReconnector::maxDismissPasses));
    EXPECT_EQ(sleeper.sleeps, std::vector<Seconds>(PTReconnector::maxDismissPasses, PTReconnector::afterHUIDialogOK));
}

TEST(PTReconnectorFirstDescendant, BreadthFirstWithinTheDepthLimit) {
    AXTree tree;
    AXElement root = tree.createElement("AXWindow");
    auto add = [&](const AXElement& parent, std::string_view role, std::string_view title) {
        AXElement element = tree.createElement(role, title);
        tree.appendChild(parent, element);
        return element;
    };
    AXElement group = add(root, "AXGroup", "");
    AXElement deepOK = add(group, ax::buttonRole, "OK");    // depth 2, in an earlier subtree
    AXElement shallowOK = add(root, ax::buttonRole, "OK");  // depth 1
    AXElement radioOK = add(root, ax::radioButtonRole, "OK");
    AXElement level2 = add(group, "AXGroup", "");
    AXElement level3 = add(level2, "AXGroup", "");
    AXElement tab = add(level3, ax::radioButtonRole, "Tab: MIDI Controllers");  // depth 4
    (void)deepOK;
    (void)radioOK;

    struct Case {
        const char* what;
        std::string_view role;
        // A title matches if it contains an entry of this list or equals an entry of the next one.
        // With both lists empty, nothing matches.
        std::vector<std::string_view> contains;
        std::vector<std::string_view> is;
        int maxDepth;
        // Several elements share the title "OK", so the element itself is compared and not its
        // title.
        std::optional<AXElement> expected;
    };
    // The root's children are at depth 1. The tab lies below group (1), level2 (2) and level3 (3),
    // so a limit of 4 finds it and 3 does not. shallowOK has to win although deepOK sits in an
    // earlier subtree, where a depth-first search would meet it first.
    const Case cases[] = {
        {"shallower first", ax::buttonRole, {}, {"OK"}, 3, shallowOK},
        {"no name list matches nothing", ax::buttonRole, {}, {}, 3, std::nullopt},
        {"depth limit excludes depth 4", ax::radioButtonRole, {"MIDI Controllers"}, {}, 3, std::nullopt},
        {"depth 4 allowed", ax::radioButtonRole, {"MIDI Controllers"}, {}, 4, tab},
        {"contains is case-sensitive", ax::radioButtonRole, {"midi controllers"}, {}, 4, std::nullopt},
        {"equality is exact", ax::radioButtonRole, {}, {"MIDI Controllers"}, 4, std::nullopt},
        {"either list may match", ax::radioButtonRole, {"nothing"}, {"OK"}, 1, radioOK},
        {"root is not a candidate", "AXWindow", {}, {""}, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PTReconnector::firstDescendant(tree, root, c.role, c.contains, c.is, c.maxDepth), c.expected);
    }
}

TEST(PTReconnectorFirstDescendant, CyclesAndBrokenChildrenAreBounded) {
    AXTree tree;
    AXElement root = tree.createElement("AXWindow");
    AXElement loop = tree.createElement("AXGroup");
    tree.appendChild(root, loop);
    // If visited elements were not remembered, each level would multiply the work at least by
    // four, and the limit of 50 used below would be no real bound.
    for (int i = 0; i < 4; ++i) tree.appendChild(loop, loop);
    tree.appendChild(loop, root);
    AXElement broken = tree.createElement("AXGroup");
    // Combines a link back to the root with an entry that is no element at all.
    tree.setAttribute(broken, ax::childrenAttribute, AXValue(AXValue::List{AXValue(root), AXValue(1.0)}));
    tree.appendChild(root, broken);

    std::size_t before = tree.requests();
    EXPECT_EQ(PTReconnector::firstDescendant(tree, root, ax::buttonRole, {}, {"OK"}, 50), std::nullopt);
    // There are only three distinct elements, so visiting each of them once stays well below 20
    // requests.
    EXPECT_LT(tree.requests() - before, 20u);
}

}  // namespace
}  // namespace krv
