/*
 * Exercises the simulated Pro Tools windows by pressing their elements in an AXTree and looking at
 * which windows the application still lists. Buttons are found and warnings dismissed through
 * PTReconnector's own functions, so the tests also show that builder and reader agree on roles,
 * titles and depths.
 */
#include "ax/ProToolsWindowsBuilder.h"

#include <gtest/gtest.h>

#include "AXTestSupport.h"
#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"
#include "ax/PTReconnector.h"

namespace krv {
namespace {

// Gives one entry per listed window, so the size is also the number of windows.
std::vector<std::string> windowTitles(const AXTree& tree, const ProToolsWindowsBuilder& pt) {
    std::vector<std::string> titles;
    for (const AXElement& window : ax::elementList(tree, pt.application(), ax::windowsAttribute)) {
        titles.push_back(ax::textOrEmpty(tree, window, ax::titleAttribute));
    }
    return titles;
}

// The simulator relies on these reactions: the menu opens one dialog, Cancel closes it quietly,
// OK closes it and reports.
TEST(ProToolsWindowsBuilder, PeripheralsDialogReactsLikeProTools) {
    AXTree tree;
    ProToolsWindowsBuilder pt(tree, ProToolsLanguage::japanese);
    AXElement item = pt.addMenuBar();
    int confirmed = 0;
    pt.setOnPeripheralsConfirmed([&] { ++confirmed; });

    tree.press(item);
    // Pressed again while the dialog is open: the list must still show one window.
    tree.press(item);
    EXPECT_EQ(windowTitles(tree, pt), (std::vector<std::string>{"ペリフェラル"}));
    // Kept after the window closes, so that the stale element can be queried below.
    AXElement dialog = *pt.peripheralsDialog();
    tree.press(*PTReconnector::firstDescendant(tree, dialog, ax::buttonRole, {}, {"キャンセル"}, 3));
    EXPECT_TRUE(windowTitles(tree, pt).empty());
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(tree.copyAttributeValue(dialog, ax::titleAttribute).ok());  // closed windows are gone

    tree.press(item);
    // The dialog is asked for again, because the element held from the first opening is gone.
    tree.press(*PTReconnector::firstDescendant(tree, *pt.peripheralsDialog(), ax::buttonRole, {}, {"OK"}, 3));
    EXPECT_TRUE(windowTitles(tree, pt).empty());
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(pt.peripheralsConfirmations(), 1);
}

TEST(ProToolsWindowsBuilder, DefaultHUIWarningsAreDismissedInBothLanguages) {
    for (ProToolsLanguage language : {ProToolsLanguage::english, ProToolsLanguage::japanese}) {
        AXTree tree;
        testing::RecordingSleeper sleeper;
        ProToolsWindowsBuilder pt(tree, language);
        pt.addMixWindow("Song", {});
        pt.addHUIDialog();
        pt.addHUIDialog();
        PTReconnector::dismissHUIDialogs(tree, pt.application(), sleeper);
        EXPECT_EQ(windowTitles(tree, pt).size(), 1u);
        // One pause per warning shows that both were closed by a single press each.
        EXPECT_EQ(sleeper.sleeps.size(), 2u);
    }
}

}  // namespace
}  // namespace krv
