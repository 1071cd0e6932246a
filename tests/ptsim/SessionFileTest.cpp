// Session files and scribble names: a broken file must fail with a message that names the place,
// and derived scribbles must be what the strips are expected to show.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "SessionFile.h"

namespace krv::ptsim {
namespace {

// Each text is fed to the parser, and the error must contain the given message as a substring, so
// a longer message still passes. Tracks are counted from 1 in messages: the case whose second
// track lacks a name expects "track 2".
TEST(SessionFile, BrokenFilesNameTheFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"tracks\": [", "not valid JSON"},
        {"[]", "top level must be an object"},
        {"{\"track\": []}", "unknown key \"track\""},
        {"{}", "\"tracks\" must be an array"},
        {"{\"tracks\": {}}", "\"tracks\" must be an array"},
        {"{\"tracks\": [7]}", "track 1: must be an object"},
        {"{\"tracks\": [{\"name\": \"A\"}, {\"fader\": 0.5}]}", "track 2: \"name\" is missing"},
        {"{\"tracks\": [{\"name\": \"\"}]}", "track 1: \"name\" must be a non-empty text"},
        {"{\"tracks\": [{\"name\": \"A\", \"fader\": 1.5}]}", "track 1: \"fader\" must be a number from 0 to 1"},
        {"{\"tracks\": [{\"name\": \"A\", \"pan\": -2}]}", "\"pan\" must be a number from -1 to 1"},
        {"{\"tracks\": [{\"name\": \"A\", \"mute\": \"yes\"}]}", "\"mute\" must be true or false"},
        {"{\"tracks\": [{\"name\": \"A\", \"scribble\": \"Toolong\"}]}", "\"scribble\" must have at most 4 characters"},
        {"{\"tracks\": [{\"name\": \"A\", \"color\": \"red\"}]}", "\"color\" must be \"#RRGGBB\" or empty"},
        {"{\"tracks\": [{\"name\": \"A\", \"automation\": \"trim-off\"}]}", "\"automation\" must be"},
        {"{\"tracks\": [{\"name\": \"A\", \"volume\": 1}]}", "track 1: unknown key \"volume\""},
    };
    for (const auto& c : cases) {
        auto result = parseSessionJson(c.text, 9);
        // A text that is wrongly accepted ends the test here, because the next line reads an error
        // that an accepted text does not have. A wrong message only marks the test as failed, and
        // the remaining cases still run.
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_NE(result.error().find(c.message), std::string::npos) << c.text << " gave: " << result.error();
    }
}

TEST(SessionFile, LoadsEveryField) {
    // The first track leaves out the scribble so that it has to be derived, while the second gives
    // one and little else.
    auto result = parseSessionJson(R"({"tracks": [
        {"name": "Lead Vocal", "color": "#336699", "stereo": true, "hidden": true, "fader": 0.5,
         "mute": true, "solo": true, "record": true, "select": true, "input_monitor": true,
         "comment": "take 3", "pan": -1, "pan_right": 0.5, "automation": "trim-touch"},
        {"name": "Kick", "scribble": "KD"}]})", 9);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& t = result.value().tracks();
    // The size is asserted because the checks below index both tracks.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].scribble, "LdVc");
    EXPECT_EQ(t[0].fader, 8191);
    // Both pans use the same scale of 45 steps to a side: −1 × 45 gives −45.
    EXPECT_EQ(t[0].panLeft, -45);
    EXPECT_EQ(t[0].panRight, 23);  // 0.5 × 45 steps, rounded
    EXPECT_EQ(t[0].automation.code(), 10);
    EXPECT_TRUE(t[0].hidden && t[0].mute && t[0].solo && t[0].record && t[0].select && t[0].inputMonitor && t[0].stereo);
    EXPECT_EQ(t[0].comment, "take 3");
    EXPECT_EQ(t[1].scribble, "KD  ");  // a given scribble is padded, not derived
}

TEST(SessionFile, UnreadableFileIsAnErrorNamingThePath) {
    auto result = loadSessionFile("/nonexistent/session.json", 9);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("/nonexistent/session.json"), std::string::npos);
}

// The cases pin down the derivation. A single word is cut to four characters, as "Snare" to
// "Snar". With several words the lower-case vowels and the spaces go before the cut, so "Overhead
// L" becomes "OvrhdL" and then "Ovrh". Short results, even an empty one, are padded with spaces to
// four.
TEST(Scribble, DerivedFromFullNames) {
    struct Case {
        const char* name;
        const char* scribble;
    };
    const Case cases[] = {
        {"Kick", "Kick"},       {"Sn", "Sn  "},        {"Snare", "Snar"},   {"Vocal 1", "Vcl1"},
        {"Bass DI", "BssD"},    {"  Pad  ", "Pad "},   {"Audio 12", "Ad12"}, {"Overhead L", "Ovrh"},
        {"\xE3\x83\x9C\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB 2", "2   "},  // kana cannot be shown: left out
        {"", "    "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deriveScribble(c.name), c.scribble) << c.name;
    }
}

}  // namespace
}  // namespace krv::ptsim
