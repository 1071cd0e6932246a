/*
 * Pins how PTMixComments::read turns the accessibility tree of a Mix window into pairs of track
 * name and comment. A test shapes an AXTree, through ProToolsWindowsBuilder or element by element,
 * hands it to read with a list of known names, and compares the whole result, where nullopt means
 * that nothing was found. The fixture gives each test a fresh tree and builder, and the
 * table-driven tests make their own per case so that no window leaks into the next one. Two tests
 * also compare the tree's request counter before and after, which bounds the work done and not
 * only the answer.
 */
#include "ax/PTMixComments.h"

#include <gtest/gtest.h>

#include "ax/AXVocabulary.h"
#include "ax/ProToolsWindowsBuilder.h"

namespace krv {
namespace {

using PTMixComments::Comments;

class PTMixCommentsRead : public ::testing::Test {
protected:
    // Without a value the attribute stays unset, which is not the same as an empty string; plain
    // groups are made that way.
    AXElement add(const AXElement& parent, std::string_view role, std::optional<std::string> value = std::nullopt) {
        AXElement element = tree.createElement(role);
        if (value) tree.setAttribute(element, ax::valueAttribute, AXValue(*value));
        tree.appendChild(parent, element);
        return element;
    }
    // A group shaped like a strip: name pop-up and comment field side by side.
    AXElement addStrip(const AXElement& parent, const std::string& name, const std::string& comment) {
        AXElement group = add(parent, "AXGroup");
        add(group, ax::popUpButtonRole, name);
        add(group, ax::textFieldRole, comment);
        return group;
    }

    // Must stay declared before pt: members are initialised in order of declaration, and pt is
    // constructed from tree.
    AXTree tree;
    ProToolsWindowsBuilder pt{tree};
};

// A recognised strip is reported even when its comment is empty or can't be read, so Snare and Vox
// both come out as an empty string. A known name without a strip, such as Bass, is left out
// instead.
TEST_F(PTMixCommentsRead, StripsOfKnownNamesGiveTheirComments) {
    pt.addEditWindow("Song 1", {{"1. Kick"}});
    pt.addMixWindow("Song 1", {{"Kick", "close mic"}, {"Snare", std::nullopt}, {"Aux 1", "bus"}, {"Vox", ""}});
    // Aux 1 is not a known name; Snare's field has no readable value; Bass has no strip.
    EXPECT_EQ(PTMixComments::read(tree, {"Kick", "Snare", "Vox", "Bass"}),
              (Comments{{"Kick", "close mic"}, {"Snare", ""}, {"Vox", ""}}));
}

TEST_F(PTMixCommentsRead, WithinOneStripTheFirstFieldAndTheLastKnownPopUpCount) {
    AXElement window = pt.addWindow("Mix: Song 1");
    AXElement first = add(window, "AXGroup");
    add(first, ax::popUpButtonRole, "Kick");
    add(first, ax::textFieldRole, "close mic");
    add(first, ax::textFieldRole, "x");
    // The field comes before the pop-ups here, so a strip is put together whatever the order of
    // its children. Tom replaces Snare as the name, and "room" goes to Tom alone.
    AXElement second = add(window, "AXGroup");
    add(second, ax::textFieldRole, "room");
    add(second, ax::popUpButtonRole, "Snare");
    add(second, ax::popUpButtonRole, "Unknown");  // not known: does not replace Snare
    add(second, ax::popUpButtonRole, "Tom");
    EXPECT_EQ(PTMixComments::read(tree, {"Kick", "Snare", "Tom"}), (Comments{{"Kick", "close mic"}, {"Tom", "room"}}));
}

// The folder has a text field but no known pop-up, so its note belongs to no track and its
// children are visited. Kick is met twice and keeps the later comment. Tom is a known name with a
// complete strip, so only the stop at Snare can explain why it is absent.
TEST_F(PTMixCommentsRead, UnrecognisedGroupsAreWalkedAndRecognisedOnesAreNot) {
    AXElement window = pt.addWindow("Mix: Song 1");
    AXElement folder = add(window, "AXGroup");
    add(folder, ax::popUpButtonRole, "Folder 1");  // not known: the group is walked further
    add(folder, ax::textFieldRole, "folder note");
    addStrip(folder, "Kick", "inner");
    AXElement strip = addStrip(window, "Snare", "top");
    addStrip(strip, "Tom", "below a strip");  // beneath a recognised strip: never reached
    addStrip(window, "Kick", "later strip wins");
    EXPECT_EQ(PTMixComments::read(tree, {"Kick", "Snare", "Tom"}),
              (Comments{{"Kick", "later strip wins"}, {"Snare", "top"}}));
}

// The prefix is compared exactly: another case or a leading space is enough to miss, and a
// Japanese title is accepted whatever the language of the rest.
TEST_F(PTMixCommentsRead, TheMixWindowIsFoundByTitlePrefix) {
    struct Case {
        std::vector<std::optional<std::string>> titles;  // none: a window without a title
        std::optional<Comments> expected;
    };
    const Comments found{{"Kick", "from Mix"}};
    const Case cases[] = {
        {{"Mix: Song 1"}, found},
        {{"ミックス: ソング"}, found},
        {{"Edit: Song 1"}, std::nullopt},
        {{"mix: Song 1"}, std::nullopt},
        {{" Mix: Song 1"}, std::nullopt},
        {{std::nullopt, "Edit: Song 1", "Mixer"}, found},  // "Mixer" begins with "Mix"
    };
    for (const Case& c : cases) {
        AXTree caseTree;
        ProToolsWindowsBuilder builder(caseTree);
        std::string trace;
        for (const auto& title : c.titles) {
            AXElement window = builder.addWindow(title.value_or(""));
            // The cases carry no label, so the list of titles is what identifies a failing one.
            trace += title.value_or("<none>") + " | ";
            AXElement group = caseTree.createElement("AXGroup");
            caseTree.appendChild(window, group);
            AXElement popUp = caseTree.createElement(ax::popUpButtonRole);
            caseTree.setAttribute(popUp, ax::valueAttribute, AXValue("Kick"));
            AXElement field = caseTree.createElement(ax::textFieldRole);
            // The comment tells which kind of window it came from, so reading the Edit window in
            // the last case would show up as a wrong comment.
            caseTree.setAttribute(field, ax::valueAttribute,
                                  AXValue(title && title->starts_with("Edit") ? "from Edit" : "from Mix"));
            caseTree.appendChild(group, popUp);
            caseTree.appendChild(group, field);
        }
        EXPECT_EQ(PTMixComments::read(caseTree, {"Kick"}), c.expected) << trace;
    }
}

TEST_F(PTMixCommentsRead, NoneWithoutPermissionProToolsOrAnyStrip) {
    pt.addMixWindow("Song 1", {{"Kick", "close mic"}});
    EXPECT_EQ(PTMixComments::read(tree, {"Snare"}), std::nullopt);  // no strip recognised

    tree.setTrusted(false);
    EXPECT_EQ(PTMixComments::read(tree, {"Kick"}), std::nullopt);
    // Trust is given back first, so that the last nullopt comes from the missing application
    // alone.
    tree.setTrusted(true);
    tree.removeApplication(ProToolsWindowsBuilder::defaultProcessID);
    EXPECT_EQ(PTMixComments::read(tree, {"Kick"}), std::nullopt);
}

TEST_F(PTMixCommentsRead, AnEmptyKnownListMakesNoRequest) {
    pt.addMixWindow("Song 1", {{"Kick", "close mic"}});
    // The window holds a Kick strip that could be read, so an unchanged counter shows that read
    // returns before it asks the tree for anything.
    std::size_t before = tree.requests();
    EXPECT_EQ(PTMixComments::read(tree, {}), std::nullopt);
    EXPECT_EQ(tree.requests(), before);
}

TEST_F(PTMixCommentsRead, TheWalkStopsBelowDepthTwelve) {
    // Window at depth 0, then a chain of groups; a strip group at depth d has its pop-up at d + 1.
    for (int stripDepth : {12, 13}) {
        AXTree caseTree;
        ProToolsWindowsBuilder builder(caseTree);
        AXElement parent = builder.addWindow("Mix: Song 1");
        // Adds stripDepth - 1 plain groups, so the strip appended afterwards sits exactly at
        // stripDepth: for 12, groups at 1 to 11 and the strip at 12.
        for (int depth = 1; depth < stripDepth; ++depth) {
            AXElement group = caseTree.createElement("AXGroup");
            caseTree.appendChild(parent, group);
            parent = group;
        }
        AXElement strip = caseTree.createElement("AXGroup");
        caseTree.appendChild(parent, strip);
        AXElement popUp = caseTree.createElement(ax::popUpButtonRole);
        caseTree.setAttribute(popUp, ax::valueAttribute, AXValue("Kick"));
        caseTree.appendChild(strip, popUp);
        caseTree.appendChild(strip, caseTree.createElement(ax::textFieldRole));
        std::optional<Comments> expected;
        // The strip at depth 12 counts although its pop-up lies at 13, so the limit applies to the
        // group being walked and not to the children it inspects. Its field has no value, hence
        // the empty comment.
        if (stripDepth <= PTMixComments::maxWalkDepth) expected = Comments{{"Kick", ""}};
        EXPECT_EQ(PTMixComments::read(caseTree, {"Kick"}), expected) << "strip at depth " << stripDepth;
    }
}

TEST_F(PTMixCommentsRead, BrokenTreesCountAsAbsentAndStayBounded) {
    AXElement window = pt.addWindow("Mix: Song 1");
    // A group listing itself twice and its window: without cycle checks this is 2^12 walks.
    AXElement loop = add(window, "AXGroup");
    tree.appendChild(loop, loop);
    tree.appendChild(loop, loop);
    tree.appendChild(loop, window);
    AXElement wrongTypes = add(window, "AXGroup");
    AXElement numberPopUp = add(wrongTypes, ax::popUpButtonRole);
    tree.setAttribute(numberPopUp, ax::valueAttribute, AXValue(3.0));
    AXElement roleless = add(wrongTypes, "AXGroup");
    tree.setAttribute(roleless, ax::roleAttribute, AXValue(true));
    AXElement failingKids = add(window, "AXGroup");
    tree.setAttributeError(failingKids, ax::childrenAttribute, AXError::cannotComplete);
    AXElement textKids = add(window, "AXGroup");
    tree.setAttribute(textKids, ax::childrenAttribute, AXValue("kids"));
    // Added last, so read has to get past each broken sibling before it reaches the one good
    // strip.
    addStrip(window, "Kick", "still found");

    std::size_t before = tree.requests();
    EXPECT_EQ(PTMixComments::read(tree, {"Kick"}), (Comments{{"Kick", "still found"}}));
    // The window has nine distinct descendants, so 100 leaves room for several requests per
    // element, while walking the loop again and again would go far beyond it.
    EXPECT_LT(tree.requests() - before, 100u);
}

}  // namespace
}  // namespace krv
