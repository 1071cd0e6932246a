#include "bank/TrackMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv {
namespace {

using Names = std::vector<std::string>;

TEST(TrackMap, BlankNamesAreSpaceSeparatorsAndTabsOnly) {
    struct Case {
        std::string name;
        bool blank;
    };
    const Case cases[] = {
        {"", true},
        {"    ", true},
        {" \t ", true},
        {"\xC2\xA0", true},            // no-break space
        {"\xE3\x80\x80 ", true},       // ideographic space, then a space
        {"\xE2\x80\x8A\xE2\x80\xAF", true},
        {"\n", false},                 // line breaks are not blank
        {" \r ", false},
        {"\xE2\x80\x8B", false},       // zero-width space is a format character, not a separator
        {" K ", false},
        {"\xC2", false},               // a cut sequence is not a blank
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isBlankName(c.name), c.blank) << '"' << c.name << '"';
    }
}

TEST(TrackMap, TrimTrailingEmptyDropsOnlyTheBlankTail) {
    struct Case {
        Names in;
        Names out;
    };
    const Case cases[] = {
        {{"K", "", "  ", ""}, {"K"}},
        {{"", "K"}, {"", "K"}},
        {{"A", "", "B", "\t", "\xC2\xA0"}, {"A", "", "B"}},
        {{"", " ", "\t"}, {}},
        {{}, {}},
        {{"K", "\n"}, {"K", "\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimTrailingEmpty(c.in), c.out);
    }
}

TEST(TrackMap, MergeWindowTakesTheLargestOverlap) {
    struct Case {
        Names map;
        Names window;
        Names merged;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, {"B", "C", "D"}, {"A", "B", "C", "D"}},
        {{"A", "B"}, {"C", "D"}, {"A", "B", "C", "D"}},
        {{}, {"A"}, {"A"}},
        {{"A", "B"}, {}, {"A", "B"}},
        // Same name on both sides of a bank boundary reads as an overlap.
        {{"V", "G"}, {"G", "B"}, {"V", "G", "B"}},
        // k = 3 and k = 1 both match; the larger one wins.
        {{"A", "A", "A"}, {"A", "A", "A", "B"}, {"A", "A", "A", "B"}},
        {{"A", "B", "C"}, {"C"}, {"A", "B", "C"}},
        // Only the map's tail may overlap, not its middle.
        {{"A", "B", "C", "D"}, {"B", "C"}, {"A", "B", "C", "D", "B", "C"}},
        // Exact text: a trailing space is another name.
        {{"A", "B"}, {"B ", "C"}, {"A", "B", "B ", "C"}},
        // The whole map equals the window's head.
        {{"A", "B"}, {"A", "B", "C"}, {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mergeWindow(c.map, c.window), c.merged);
    }
}

TEST(TrackMap, LocateFindsTheOneUniquePosition) {
    const Names abcde = {"A", "B", "C", "D", "E"};
    struct Case {
        Names map;
        Names window;
        int index;
    };
    const Case cases[] = {
        {abcde, {"A", "B"}, 0},
        {abcde, {"C", "D", "E"}, 2},
        {abcde, {"D", "E", "", ""}, 3},          // blank strips after the last track
        {abcde, {"E", "", "", ""}, 4},
        {abcde, {"B", "D"}, -1},
        {abcde, {"E", "A"}, -1},
        {abcde, {"D", "E", "", "X"}, -1},
        {{"A", "B", "A", "B"}, {"A", "B"}, -1},  // two matches
        {{"A", "", "A"}, {"A", ""}, -1},         // the second match is against the padding
        {{"A", "", "B"}, {"A", "", "B"}, 0},     // blank names inside the map match blank strips
        {{"A"}, {"A", "", ""}, 0},               // window wider than the map
        {abcde, {"", ""}, -1},                   // blanks only
        {abcde, {" ", "\t"}, -1},
        {abcde, {}, -1},
        {{}, {"A"}, -1},
        {abcde, {"A "}, -1},                     // exact text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(locate(c.map, c.window), c.index) << ::testing::PrintToString(c.window);
    }
}

}  // namespace
}  // namespace krv
