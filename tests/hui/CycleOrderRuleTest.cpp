// The order in which a DAW's two-way connections were made decides which client JACK2 runs first;
// the rule names the client whose connections must be made again so the surface runs first.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hui/CycleOrderRule.h"

namespace krv {
namespace {

using Change = CycleOrderRule::Change;

Change in(const std::string& theirs, bool connected = true) { return {"Korvane:Korvane in", theirs, false, connected}; }
Change out(const std::string& theirs, bool connected = true) { return {"Korvane:Korvane out", theirs, true, connected}; }
Change outB(const std::string& theirs, bool connected = true) { return {"Korvane:Korvane B out", theirs, true, connected}; }

struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<std::optional<std::string>> expected;  // one per change
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CycleOrder : public ::testing::TestWithParam<Case> {};

TEST_P(CycleOrder, NamesTheClientOnlyWhenOurOutputClosedTheLoop) {
    CycleOrderRule rule;
    const Case& c = GetParam();
    ASSERT_EQ(c.changes.size(), c.expected.size());
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
        const auto reconnection = rule.onChange(c.changes[i]);
        EXPECT_EQ(reconnection ? std::optional(reconnection->client) : std::nullopt, c.expected[i]) << "change " << i;
    }
}

const std::string dawOut = "daw:midi out";
const std::string dawIn = "daw:midi in";
const std::optional<std::string> none;
const std::optional<std::string> daw = "daw";

INSTANTIATE_TEST_SUITE_P(
    Sequences, CycleOrder,
    ::testing::Values(
        Case{"OursFirstNeedsNothing", {out(dawIn), in(dawOut)}, {none, none}},
        Case{"TheirsFirstIsReconnected", {in(dawOut), out(dawIn)}, {none, daw}},
        // Once our first output decides, a second surface's output follows it.
        Case{"OnlyTheFirstOutputDecides", {in(dawOut), out(dawIn), outB(dawIn)}, {none, daw, none}},
        // What our own reconnection reports: theirs broken, ours broken and made, theirs made.
        Case{"OurReconnectionIsQuiet",
             {in(dawOut), out(dawIn), in(dawOut, false), out(dawIn, false), out(dawIn), in(dawOut)},
             {none, daw, none, none, none, none}},
        Case{"AnotherClientsLoopIsItsOwn", {in("other:out"), out(dawIn)}, {none, none}},
        Case{"ABrokenInputNoLongerCounts", {in(dawOut), in(dawOut, false), out(dawIn)}, {none, none, none}},
        Case{"AllBrokenThenTheirsFirstAgain",
             {out(dawIn), in(dawOut), out(dawIn, false), in(dawOut, false), in(dawOut), out(dawIn)},
             {none, none, none, none, none, daw}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Every connection with that client, both surfaces', as the changes reported them.
TEST(CycleOrderRule, TheReconnectionListsEveryConnectionWithThatClientAndNoOther) {
    CycleOrderRule rule;
    rule.onChange(in(dawOut));
    rule.onChange({"Korvane:Korvane B in", "daw:midi out 2", false, true});
    rule.onChange(in("other:out"));
    rule.onChange(outB("other:in"));
    const auto reconnection = rule.onChange(out(dawIn));
    ASSERT_TRUE(reconnection);
    const auto pairs = [](const std::vector<CycleOrderRule::Connection>& connections) {
        std::vector<std::string> text;
        for (const auto& c : connections) text.push_back(c.source + " -> " + c.destination);
        return text;
    };
    EXPECT_EQ(pairs(reconnection->intoUs), (std::vector<std::string>{"daw:midi out -> Korvane:Korvane in",
                                                                     "daw:midi out 2 -> Korvane:Korvane B in"}));
    EXPECT_EQ(pairs(reconnection->fromUs), std::vector<std::string>{"Korvane:Korvane out -> daw:midi in"});
}

TEST(CycleOrderRule, ClientOfAPortIsTheNameBeforeTheFirstColon) {
    EXPECT_EQ(CycleOrderRule::clientOf("Pro Tools:HUI out:1"), "Pro Tools");
    EXPECT_EQ(CycleOrderRule::clientOf("noColon"), "noColon");
}

}  // namespace
}  // namespace krv
