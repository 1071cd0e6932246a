// The browser remote's settings file: what is read back from files as a user or a crash may leave
// them, and that writing keeps keys it does not own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "web/RemoteSettings.h"

namespace krv {
namespace {

// Gives each test a scratch directory named after the process id, so test processes running side
// by side do not share files. The settings file itself is not created, only its path is set.
class RemoteSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("krv-settings-" + std::to_string(::getpid()));
        // Process ids are reused, so a directory left by an earlier run that never reached
        // TearDown may still be here.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = dir / "korvane-receiver" / "settings.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Creates the parent directory, which the cases below remove. The stream is a temporary,
    // closed at the end of the statement, so the text is on disk before the file is read.
    void write(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::filesystem::path dir;
    std::filesystem::path file;
};

TEST_F(RemoteSettingsTest, ReadsWhatIsThereAndDefaultsForEverythingElse) {
    const std::string token = "00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file at all
        bool on;
        bool keep;
        std::string token;
    };
    // Unreadable JSON and values of the wrong type count as unset rather than as errors. A token
    // is returned only if keepPairingToken is true and the token is well formed; a malformed one
    // is dropped while the keep flag stays true.
    const Case cases[] = {
        {"no file", std::nullopt, false, false, ""},
        {"empty", "", false, false, ""},
        {"half written", "{\"browserRemote\": tr", false, false, ""},
        {"not an object", "[true]", false, false, ""},
        {"wrong types", "{\"browserRemote\": \"yes\", \"keepPairingToken\": 1}", false, false, ""},
        {"on", "{\"browserRemote\": true}", true, false, ""},
        {"token without keep", "{\"browserRemote\": true, \"pairingToken\": \"" + token + "\"}", true, false, ""},
        {"kept token", "{\"keepPairingToken\": true, \"pairingToken\": \"" + token + "\"}", false, true, token},
        {"kept but malformed", "{\"keepPairingToken\": true, \"pairingToken\": \"short\"}", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file together with its directory, so "no file" also covers a
        // missing directory.
        std::filesystem::remove_all(file.parent_path());
        if (c.contents) write(*c.contents);
        const RemoteSettings read = loadRemoteSettings(file);
        EXPECT_EQ(read.browserRemote, c.on);
        EXPECT_EQ(read.keepPairingToken, c.keep);
        EXPECT_EQ(read.pairingToken, c.token);
    }
}

// The settings saved here leave keepPairingToken at its default, so the token already in the file
// has to go, while a key unknown to RemoteSettings has to survive the rewrite.
TEST_F(RemoteSettingsTest, SavingKeepsOtherKeysAndDropsAnUnkeptToken) {
    write("{\"somethingElse\": 42, \"pairingToken\": \"00112233445566778899aabbccddeeff\"}");
    RemoteSettings settings;
    settings.browserRemote = true;
    ASSERT_TRUE(saveRemoteSettings(file, settings).ok());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"somethingElse\": 42"), std::string::npos);
    // The search is case-sensitive, so a "keepPairingToken" key, with its capital P, does not
    // match.
    EXPECT_EQ(text.str().find("pairingToken\":"), std::string::npos);
    // No ".new" sibling may be left beside the settings file after a successful save.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
    EXPECT_TRUE(loadRemoteSettings(file).browserRemote);
}

TEST(RemoteSettingsFile, FollowsTheXdgRules) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    // An absolute XDG_CONFIG_HOME wins over HOME; an empty or relative one is treated as unset and
    // falls back to .config under HOME. With neither variable set the path is empty.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/korvane-receiver/settings.json"},
        {"", "/home/u", "/home/u/.config/korvane-receiver/settings.json"},
        {"relative/dir", "/home/u", "/home/u/.config/korvane-receiver/settings.json"},  // must be absolute
        {std::nullopt, "/home/u", "/home/u/.config/korvane-receiver/settings.json"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        auto env = [&](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return c.xdg;
            if (name == "HOME") return c.home;
            return std::nullopt;
        };
        EXPECT_EQ(remoteSettingsFile(env).string(), c.expected);
    }
}

}  // namespace
}  // namespace krv
