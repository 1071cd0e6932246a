/*
 * Checks how track entries from a JSON response become PTSLTrack values and how colour texts
 * become numbers. The attribute readers are tested first on single values, then through
 * decodeTrack on whole entries, and last through decodeTrackList, which adds the rules for the
 * list itself. Input of the wrong shape is expected to give defaults, an empty list or no colour,
 * not an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ptsl/PTSLTrack.h"
#include "ptsl/TrackColor.h"

namespace krv {
namespace {

using nlohmann::json;

// One JSON value with the three answers expected for it, because the same value can be set without
// being true, or true without being set.
struct AttributeCase {
    json value;
    bool isSet;
    bool isExplicitlySet;
    bool boolean;
};

TEST(PTSLTrackTest, AttributeReadersAcrossValueKinds) {
    // Text counts as set by its prefix, with or without TAState_, and its case matters. Numbers
    // are cut to integers first: 2 and 4 are set explicitly, 3 implicitly, and others are not set.
    // As a boolean, a nonzero number or true counts and text does not, so 5 is true but not set,
    // while "SetExplicitly" is set but not true.
    const std::vector<AttributeCase> cases = {
        {"SetExplicitly", true, true, false},
        {"SetImplicitly", true, false, false},
        {"TAState_SetExplicitly", true, true, false},
        {"TAState_SetImplicitly", true, false, false},
        {"SetExplicitlyByUser", true, true, false},  // a prefix is enough
        {"TAState_None", false, false, false},
        {"setexplicitly", false, false, false},
        {"", false, false, false},
        {"true", false, false, false},
        {0, false, false, false},
        {1, false, false, true},
        {2, true, true, true},
        {3, true, false, true},
        {4, true, true, true},
        {5, false, false, true},
        {-1, false, false, true},
        {2.7, true, true, true},  // the integer value of a fraction is what counts
        {0.0, false, false, false},
        {true, false, false, true},
        {false, false, false, false},
        {nullptr, false, false, false},
        {json::array({2}), false, false, false},
        {json::object({{"v", 2}}), false, false, false},
    };
    for (const auto& c : cases) {
        const json attributes = {{"is_x", c.value}};
        EXPECT_EQ(attributeIsSet(attributes, "is_x", "isX"), c.isSet) << c.value;
        EXPECT_EQ(attributeIsExplicitlySet(attributes, "is_x", "isX"), c.isExplicitlySet) << c.value;
        EXPECT_EQ(boolValue(attributes, "is_x", "isX"), c.boolean) << c.value;
    }
}

TEST(PTSLTrackTest, CamelCaseKeyOnlyWhenSnakeCaseIsAbsent) {
    struct Case {
        json attributes;
        bool boolean;
    };
    // Presence of the snake-case key decides, not its value: a null there still hides a true under
    // the camel-case key. Attributes that are not an object read as false.
    const std::vector<Case> cases = {
        {{{"isX", true}}, true},
        {{{"is_x", false}, {"isX", true}}, false},
        {{{"is_x", nullptr}, {"isX", true}}, false},  // present, even as null
        {json::object(), false},
        {json::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(boolValue(c.attributes, "is_x", "isX"), c.boolean) << c.attributes;
}

TEST(PTSLTrackTest, DecodesOneEntry) {
    struct Case {
        const char* name;
        json entry;
        std::size_t position;
        PTSLTrack expected;
    };
    // Expected values are index, name, colour and then seven flags. A missing or textual index
    // falls back to the position counted from 1, so position 4 gives 5. Selected and hidden accept
    // an implicit state, input monitoring only an explicit one. In the last case the snake-case
    // container is present as text, so the camel-case one is not consulted.
    const std::vector<Case> cases = {
        {"missing index takes position + 1", {{"name", "Kick"}}, 0, {1, "Kick", ""}},
        {"index given", {{"index", 7}, {"name", "Snare"}, {"color", "#ff336699"}}, 2, {7, "Snare", "#ff336699"}},
        {"index not an integer", {{"index", "7"}, {"name", 5}, {"color", nullptr}}, 4, {5, "", ""}},
        {"index a fraction", {{"index", 2.5}}, 1, {2, "", ""}},
        {"all snake-case attributes",
         {{"track_attributes",
           {{"is_selected", "SetImplicitly"},
            {"is_input_monitoring_on", "TAState_SetExplicitly"},
            {"is_hidden", 3},
            {"is_inactive", "SetExplicitly"},
            {"is_muted", 1},
            {"is_soloed", true},
            {"is_record_enabled", 2.0}}}},
         0,
         {1, "", "", true, true, true, true, true, true, true}},
        {"camel-case container and keys",
         {{"trackAttributes", {{"isSelected", 2}, {"isInputMonitoringOn", 4}, {"isMuted", true}}}},
         0,
         {1, "", "", true, true, false, false, true, false, false}},
        {"implicit input monitoring is not on",
         {{"track_attributes", {{"is_input_monitoring_on", "TAState_SetImplicitly"}}}}, 0, {1, "", ""}},
        {"input monitoring as the integer 3 is not on", {{"track_attributes", {{"is_input_monitoring_on", 3}}}}, 0,
         {1, "", ""}},
        {"text true is not muted", {{"track_attributes", {{"is_muted", "true"}}}}, 0, {1, "", ""}},
        {"attributes not an object", {{"track_attributes", "SetExplicitly"}, {"trackAttributes", {{"isMuted", true}}}},
         0, {1, "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeTrack(c.entry, c.position), c.expected) << c.name;
}

TEST(PTSLTrackTest, DecodesTheListOrNothing) {
    struct Case {
        const char* name;
        json response;
        std::vector<std::string> names;
    };
    // The list is taken whole or not at all: a single entry that is not an object empties the
    // result, even when the entries before it are good.
    const std::vector<Case> cases = {
        {"snake case", {{"track_list", {{{"name", "A"}}, {{"name", "B"}}}}}, {"A", "B"}},
        {"camel case", {{"trackList", {{{"name", "C"}}}}}, {"C"}},
        {"snake case present wins", {{"track_list", nullptr}, {"trackList", {{{"name", "C"}}}}}, {}},
        {"not an array", {{"track_list", {{"name", "A"}}}}, {}},
        {"one entry not an object", {{"track_list", json::array({{{"name", "A"}}, 5})}}, {}},
        {"missing", json::object(), {}},
        {"empty", {{"track_list", json::array()}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const PTSLTrack& t : decodeTrackList(c.response)) names.push_back(t.name);
        EXPECT_EQ(names, c.names) << c.name;
    }
    // The names alone do not show the positions. Neither entry has an index, so the second, at
    // position 1, must get 2.
    const auto tracks = decodeTrackList({{"track_list", {{{"name", "A"}}, {{"name", "B"}}}}});
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].index, 2);
}

TEST(TrackColorTest, ParseColor) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> color;
    };
    // One optional '#' is dropped, then exactly six or eight hex digits must remain; of eight, the
    // first two are ignored, so FF336699 gives 0x336699. Several refused texts have an accepted
    // length, such as "0x3366" and "#-33669" with six characters, so checking the length is not
    // enough: signs, spaces and a 0x prefix must be refused as well.
    const std::vector<Case> cases = {
        {"#336699", 0x336699},
        {"336699", 0x336699},
        {"FF336699", 0x336699},
        {"#FF3366CC", 0x3366CC},
        {"#abcdef", 0xABCDEF},
        {"#000000", 0x000000},
        {"#33669", std::nullopt},
        {"#3366991", std::nullopt},
        {"#GG3366", std::nullopt},
        {"#33 669", std::nullopt},
        {"#-33669", std::nullopt},
        {"+336699", std::nullopt},
        {"##336699", std::nullopt},
        {"0x3366", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseColor(c.text), c.color) << c.text;
}

}  // namespace
}  // namespace krv
