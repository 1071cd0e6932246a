/*
 * Checks how PTTrackList gets the track names and the selection out of the Edit window. read goes
 * from the application's windows to a direct child that has both the role and the exact
 * description of the track list, then to each row's second-level child, whose text is passed
 * through stripPrefix to drop the track number. The Snapshot holds the names in row order and the
 * position of the first selected usable row, counted among all children of the table. When no name
 * can be obtained the result is nullopt and not an empty Snapshot. The tests therefore cover the
 * text rule alone, the walk over the rows, and the many ways in which the table can be missing or
 * broken.
 */
#include "ax/PTTrackList.h"

#include <gtest/gtest.h>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"
#include "ax/ProToolsWindowsBuilder.h"

namespace krv {
namespace {

using Row = ProToolsWindowsBuilder::TrackRow;
using PTTrackList::Snapshot;

// A marker is a full stop or 。 followed by a space. If it begins at position 0 to 7, the text up
// to and including it is cut, and spaces and tabs are then trimmed from what is left. "1234567. x"
// has its marker at 7 and gives "x". In "Lead Vox. 2. Hi" it is at 8, so the text stays whole, and
// the later marker is not tried.
TEST(PTTrackListStripPrefix, MarkerMustBeginWithinTheFirstEightCharacters) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The case with combining accents tells characters from code points: its marker comes after
    // four characters but eight code points, and would be out of range if code points were
    // counted.
    const Case cases[] = {
        {"1. Kick", "Kick"},
        {"12. Snare", "Snare"},
        {"Vox . Lead", "Lead"},                  // marker at 4
        {"Intro Pad. Dry", "Intro Pad. Dry"},    // marker at 9
        {"Lead Vox. 2. Hi", "Lead Vox. 2. Hi"},  // only the first marker counts, and it is at 8
        {"1234567. x", "x"},                     // at 7, the last place allowed
        {"1。 キック ", "キック"},               // ideographic marker at 1, result trimmed
        {"12。 \tVox\t", "Vox"},
        {"ab。 c. d", "c. d"},  // the ideographic marker wins over an earlier-tested full stop
        {"1. ギターのソロ演奏パート。 x", "ギターのソロ演奏パート。 x"},  // 。 too far: the full stop applies
        {"ギター. Lead", "Lead"},  // positions count characters, not bytes: 3, though 9 bytes in
        {"ボーカルとギターソロ。 x", "ボーカルとギターソロ。 x"},  // at 10 characters
        {"e\u0301e\u0301e\u0301e\u0301. x", "x"},                  // four characters of two code points each
        {"1.Kick", "1.Kick"},
        {"  Bass\t", "Bass"},
        {"\nPad\n", "\nPad\n"},  // line breaks are not trimmed
        {"1. ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PTTrackList::stripPrefix(c.text), c.expected) << "text: " << c.text;
    }
}

class PTTrackListRead : public ::testing::Test {
protected:
    AXTree tree;
    ProToolsWindowsBuilder pt{tree};
};

TEST_F(PTTrackListRead, NamesInRowOrderAndTheFirstSelectedRow) {
    // Opened first, so read has to go past a window without a track list to reach the Edit window.
    pt.addMixWindow("Song 1", {});
    pt.addEditWindow("Song 1", {{"1. Kick"}, {"12. Snare", true}, {"Vox . Lead", true}});
    EXPECT_EQ(PTTrackList::read(tree), (Snapshot{{"Kick", "Snare", "Lead"}, 1}));
}

// The position in the Snapshot is not an index into the names. Pad is the fourth name but the
// table's child number 7, because the header and the skipped rows are counted too. Rows 2, 3 and 5
// are marked as selected but yield no name, so they can't supply the position either.
TEST_F(PTTrackListRead, PositionsCountEveryChildAndSkippedRowsYieldNothing) {
    AXElement table = pt.addEditWindow("Song 1", {}).table;
    // Takes position 0 without being a row, so the first real row is at 1.
    AXElement header = tree.createElement("AXGroup");
    tree.appendChild(table, header);
    // Makes a row that has only its selected state. Cells are left to the caller, so that rows can
    // be incomplete.
    auto addRow = [&](bool selected) {
        AXElement row = tree.createElement(ax::rowRole);
        tree.setAttribute(row, ax::selectedAttribute, AXValue(selected));
        tree.appendChild(table, row);
        return row;
    };
    // Adds the two levels that read goes through below a row, and returns the inner element so
    // that its value or title can be set or broken.
    auto addContent = [&](const AXElement& row) {
        AXElement cell = tree.createElement("AXCell");
        tree.appendChild(row, cell);
        AXElement content = tree.createElement(ax::staticTextRole);
        tree.appendChild(cell, content);
        return content;
    };
    tree.setAttribute(addContent(addRow(false)), ax::valueAttribute, AXValue("1. Kick"));
    addRow(true);                                                  // 2: no cell at all
    tree.appendChild(addRow(true), tree.createElement("AXCell"));  // 3: a cell without content
    AXElement titled = addContent(addRow(false));                  // 4: value of another type, title used
    tree.setAttribute(titled, ax::valueAttribute, AXValue(true));
    tree.setAttribute(titled, ax::titleAttribute, AXValue("2. Bass"));
    AXElement blank = addContent(addRow(true));  // 5: neither value nor title: skipped though selected
    tree.setAttributeError(blank, ax::valueAttribute, AXError::noValue);
    AXElement numberSelected = addRow(false);  // 6: "selected" of another type does not count
    // Replaces the boolean set by addRow. A number, even 1.0, is not taken as true, though the row
    // still gives its name.
    tree.setAttribute(numberSelected, ax::selectedAttribute, AXValue(1.0));
    tree.setAttribute(addContent(numberSelected), ax::valueAttribute, AXValue("3. Keys"));
    tree.setAttribute(addContent(addRow(true)), ax::valueAttribute, AXValue("4. Pad"));  // 7
    AXElement notARow = tree.createElement(ax::tableRole);  // 8: not a row, though shaped like one
    tree.appendChild(table, notARow);
    tree.setAttribute(addContent(notARow), ax::valueAttribute, AXValue("5. Fake"));

    EXPECT_EQ(PTTrackList::read(tree), (Snapshot{{"Kick", "Bass", "Keys", "Pad"}, 7}));
}

TEST_F(PTTrackListRead, NoneWhenNothingUsableIsFound) {
    struct Case {
        const char* what;
        // Many of these shapes start from an Edit window that would give "Kick" and then break one
        // condition, so that condition alone explains the nullopt.
        std::function<void(AXTree&, ProToolsWindowsBuilder&)> shape;
    };
    const Case cases[] = {
        {"not trusted",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             p.addEditWindow("S", {{"1. Kick"}});
             t.setTrusted(false);
         }},
        {"Pro Tools not running",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             p.addEditWindow("S", {{"1. Kick"}});
             t.removeApplication(ProToolsWindowsBuilder::defaultProcessID);
         }},
        {"track list hidden: only the Mix window",
         [](AXTree&, ProToolsWindowsBuilder& p) { p.addMixWindow("S", {{"Kick"}}); }},
        {"rows all lack a second-level child",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             // Table and rows are in order, but each cell is empty. Three rows without a name
             // count the same as no track list.
             AXElement table = p.addEditWindow("S", {}).table;
             for (int i = 0; i < 3; ++i) {
                 AXElement row = t.createElement(ax::rowRole);
                 t.appendChild(row, t.createElement("AXCell"));
                 t.appendChild(table, row);
             }
         }},
        {"empty table", [](AXTree&, ProToolsWindowsBuilder& p) { p.addEditWindow("S", {}); }},
        {"Edit window closed",
         [](AXTree&, ProToolsWindowsBuilder& p) { p.closeWindow(p.addEditWindow("S", {{"1. Kick"}}).window); }},
        {"table deeper than a window's direct child",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             AXElement window = p.addWindow("Edit: S");
             AXElement group = t.createElement("AXGroup");
             t.appendChild(window, group);
             // Must be opened after the window above, because the removal below takes the last
             // entry of the window list.
             AXElement table = p.addEditWindow("S2", {{"1. Kick"}}).table;
             t.appendChild(group, table);
             // The Edit window leaves the window list but lives on, so its table is found only nested.
             t.removeFromList(p.application(), ax::windowsAttribute,
                              ax::elementList(t, p.application(), ax::windowsAttribute).back());
         }},
        {"description not exact",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             // The trailing space alone makes the description differ; it is neither trimmed nor
             // matched by prefix.
             t.setAttribute(p.addEditWindow("S", {{"1. Kick"}}).table, ax::descriptionAttribute,
                            AXValue("Track List "));
         }},
        {"described table of another role",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             // The description still matches, which shows that it is not enough without the table
             // role.
             t.setAttribute(p.addEditWindow("S", {{"1. Kick"}}).table, ax::roleAttribute, AXValue("AXOutline"));
         }},
        {"table's children of another type",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             t.setAttribute(p.addEditWindow("S", {{"1. Kick"}}).table, ax::childrenAttribute, AXValue("rows"));
         }},
        {"window list holding a non-element",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             p.addEditWindow("S", {{"1. Kick"}});
             AXValue windows = t.copyAttributeValue(p.application(), ax::windowsAttribute).value();
             AXValue::List list = *windows.list();
             // The Edit window is still in the list, so the nullopt shows that one entry of
             // another type makes the whole list unusable.
             list.emplace_back("stray");
             t.setAttribute(p.application(), ax::windowsAttribute, AXValue(list));
         }},
        {"window list unreadable",
         [](AXTree& t, ProToolsWindowsBuilder& p) {
             p.addEditWindow("S", {{"1. Kick"}});
             // The request itself fails here, and read gives the same answer as for an absent list
             // instead of passing the error on.
             t.setAttributeError(p.application(), ax::windowsAttribute, AXError::cannotComplete);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AXTree caseTree;
        ProToolsWindowsBuilder builder(caseTree);
        c.shape(caseTree, builder);
        EXPECT_EQ(PTTrackList::read(caseTree), std::nullopt);
    }
}

TEST_F(PTTrackListRead, RowsReplacedLaterAreReadAfresh) {
    AXElement table = pt.addEditWindow("Song 1", {{"1. Kick"}, {"2. Snare"}}).table;
    // Two rows become one. The result must hold Bass at position 0, with neither Kick nor Snare
    // left over.
    pt.setTrackRows(table, {{"1. Bass", true}});
    EXPECT_EQ(PTTrackList::read(tree), (Snapshot{{"Bass"}, 0}));
}

}  // namespace
}  // namespace krv
