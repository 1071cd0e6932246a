/*
 * Checks which language tag is picked from the environment and whether it counts as Japanese, by
 * feeding a table of fake environments through a lookup function.
 */
#include "runtime/Language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace krv {
namespace {

// Global because fakeLookup receives only a name. Each case replaces the whole map, so pointers
// returned earlier must not be kept.
std::map<std::string, std::string> gEnvironment;
const char* fakeLookup(const char* name) {
    auto it = gEnvironment.find(name);
    return it == gEnvironment.end() ? nullptr : it->second.c_str();
}

TEST(Language, PreferredTagAndJapaneseRule) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string tag;
        bool japanese;
    };
    // LANGUAGE, LC_ALL and LC_MESSAGES each win over LANG unless empty. The first entry of a
    // LANGUAGE list counts: en_JP:ja gives en_JP, which is not Japanese despite its region.
    const Case cases[] = {
        {{}, "", false},
        {{{"LANG", "C"}}, "C", false},
        {{{"LANG", "ja_JP.UTF-8"}}, "ja_JP.UTF-8", true},
        {{{"LANG", "ja"}}, "ja", true},
        {{{"LANGUAGE", "ja_JP:en_US"}, {"LANG", "en_US.UTF-8"}}, "ja_JP", true},
        {{{"LANGUAGE", "en_JP:ja"}, {"LANG", "ja_JP.UTF-8"}}, "en_JP", false},
        {{{"LANGUAGE", ""}, {"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "en_US"}}, "ja_JP.UTF-8", true},
        {{{"LC_MESSAGES", "en_GB"}, {"LANG", "ja_JP"}}, "en_GB", false},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP"}}, "ja_JP", true},
        {{{"LANG", "jv_ID"}}, "jv_ID", false},
    };
    for (const auto& c : cases) {
        gEnvironment = c.env;
        const std::string tag = preferredLanguageTag(fakeLookup);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(isJapaneseTag(tag), c.japanese) << tag;
    }
}

}  // namespace
}  // namespace krv
