/*
 * Checks the login item by the files it leaves: where the autostart entry belongs, how the program
 * path is quoted in it, and what switching on and off does. The fixture gives each test its own
 * temporary folder and collects printed lines. Tests then read the state back and expect either
 * silence or exactly one failure line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/LoginItem.h"
#include "runtime/Language.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

// The closure owns the map, so it may outlive this call. A missing name gives nullopt but a name
// mapped to "" gives an empty string, which keeps the unset and empty cases apart.
EnvironmentLookup lookup(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::string failurePrefix() { return bi("LoginItem 切替失敗: ", "Failed to toggle login item: "); }

TEST(LoginItemPath, FollowsTheXdgRule) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        fs::path expected;
    };
    // An absolute XDG_CONFIG_HOME is used; an empty or relative one, such as "cfg", falls back to
    // HOME/.config just as if unset. With neither variable the result is an empty path.
    const std::vector<Case> cases{
        {"XDG_CONFIG_HOME wins", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}},
         "/x/cfg/autostart/korvane-receiver.desktop"},
        {"unset: HOME/.config", {{"HOME", "/home/u"}}, "/home/u/.config/autostart/korvane-receiver.desktop"},
        {"empty: HOME/.config", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
         "/home/u/.config/autostart/korvane-receiver.desktop"},
        {"relative is ignored", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
         "/home/u/.config/autostart/korvane-receiver.desktop"},
        {"nothing usable", {}, fs::path()},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItem::defaultEntryFile(lookup(c.environment)), c.expected) << c.what;
}

TEST(DesktopExecQuote, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string argument;
        std::string expected;
    };
    // A dollar sign needs two backslashes in the file: reading the desktop entry's string value
    // turns them into one, and the Exec quoting rules then use that one to escape the dollar. A
    // percent sign is doubled because a single one starts a field code, and that alone calls for
    // no quotes.
    const std::vector<Case> cases{
        {"/usr/bin/korvane-receiver", "/usr/bin/korvane-receiver"},
        {"/opt/Korvane Receiver/korvane-receiver", "\"/opt/Korvane Receiver/korvane-receiver\""},
        {"/opt/$HOME/k", "\"/opt/\\\\$HOME/k\""},
        {"/opt/100%/k", "/opt/100%%/k"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopExecQuote(c.argument), c.expected) << c.argument;
}

class LoginItemTest : public ::testing::Test {
protected:
    fs::path root;
    fs::path entry;
    std::vector<std::string> printed;

    void SetUp() override {
        // Process id and test name keep tests running at the same time out of each other's
        // folders; leftovers under a reused id are removed next.
        root = fs::temp_directory_path() /
               ("krv-login-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        entry = LoginItem::defaultEntryFile(lookup({{"XDG_CONFIG_HOME", root.string()}}));
    }
    void TearDown() override { fs::remove_all(root); }

    LoginItem item() {
        return LoginItem(entry, "/opt/Korvane Receiver/korvane-receiver",
                         [this](const std::string& line) { printed.push_back(line); });
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(LoginItemTest, OnWritesTheEntryOffRemovesItAndTheStateIsReadBack) {
    LoginItem login = item();
    EXPECT_FALSE(login.enabled());

    EXPECT_TRUE(login.set(true));  // the autostart folder does not exist yet
    EXPECT_TRUE(login.enabled());
    const std::string text = read(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Korvane Receiver/korvane-receiver\"\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

    EXPECT_TRUE(login.set(true));  // again: same state, no error
    // set returns the state after the call, not whether it succeeded, so false is the good result
    // here.
    EXPECT_FALSE(login.set(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(login.set(false));  // already off is not a failure
    EXPECT_TRUE(printed.empty());
}

// These fail for root too, unlike a read-only folder.
TEST_F(LoginItemTest, ARefusedChangePrintsOneLineAndShowsTheTrueState) {
    struct Case {
        const char* what;
        void (*block)(const fs::path& entry);
        bool turnOn;
        bool stateAfter;
    };
    // The "inside" subfolder matters: a plain remove can delete an empty folder, but not one with
    // contents. A folder under the entry's name does not count as enabled, so the state is false
    // even when turning off fails.
    const std::vector<Case> cases{
        {"autostart is a file, not a folder",
         [](const fs::path& e) { std::ofstream(e.parent_path().string()).put('x'); }, true, false},
        {"the entry's name is taken by a folder", [](const fs::path& e) { fs::create_directories(e / "inside"); },
         true, false},
        {"the entry's folder cannot be removed",
         [](const fs::path& e) { fs::create_directories(e / "inside"); }, false, false},
    };
    for (const auto& c : cases) {
        // The cases block the same path in different ways, so each starts from an empty root and
        // an empty log. The root must exist before block runs, since ofstream creates no folders.
        fs::remove_all(root);
        fs::create_directories(root);
        printed.clear();
        c.block(entry);
        LoginItem login = item();
        EXPECT_EQ(login.set(c.turnOn), c.stateAfter) << c.what;
        ASSERT_EQ(printed.size(), 1u) << c.what;
        EXPECT_EQ(printed[0].rfind(failurePrefix(), 0), 0u) << c.what << ": " << printed[0];
        EXPECT_GT(printed[0].size(), failurePrefix().size()) << c.what << ": the error is named";
    }
}

TEST_F(LoginItemTest, NoConfigurationFolderIsReportedToo) {
    // The empty path is what defaultEntryFile returns when the environment offers no folder.
    LoginItem login(fs::path(), "/usr/bin/korvane-receiver", [this](const std::string& line) { printed.push_back(line); });
    EXPECT_FALSE(login.set(true));
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].rfind(failurePrefix(), 0), 0u);
}

}  // namespace
}  // namespace krv
