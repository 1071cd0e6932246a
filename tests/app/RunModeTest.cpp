/*
 * Checks the choice between window and headless mode, and the line that explains it, from a table
 * of command-line flag, environment and build. Both functions get the same three inputs, so each
 * row also checks that the explanation agrees with the choice. The environment is a lookup
 * function over a map, which keeps the real variables of the machine out of the result.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/RunMode.h"
#include "runtime/Language.h"

namespace krv {
namespace {

TEST(RunMode, HeadlessWithoutADisplayOrWhenAsked) {
    struct Case {
        const char* what;
        bool headlessFlag;
        std::map<std::string, std::string> environment;
        UiBuild build;
        RunMode expected;
        const char* why;  // in the headless line (either language), which is empty exactly when the UI runs
    };
    const std::vector<Case> cases{
        {"X display", false, {{"DISPLAY", ":0"}}, UiBuild::present, RunMode::ui, ""},
        {"Wayland display", false, {{"WAYLAND_DISPLAY", "wayland-0"}}, UiBuild::present, RunMode::ui, ""},
        {"explicit Qt platform", false, {{"QT_QPA_PLATFORM", "offscreen"}}, UiBuild::present, RunMode::ui, ""},
        {"no display at all", false, {}, UiBuild::present, RunMode::headless, "DISPLAY"},
        {"empty values count as unset", false, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, UiBuild::present,
         RunMode::headless, "DISPLAY"},
        {"--headless with a display", true, {{"DISPLAY", ":0"}}, UiBuild::present, RunMode::headless, "--headless"},
        {"built without the UI", false, {{"DISPLAY", ":0"}}, UiBuild::absent, RunMode::headless, "UI"},
    };
    for (const auto& c : cases) {
        CommandLine line;
        line.headless = c.headlessFlag;
        // The lookup returns nothing for a missing name but an empty string for one set to "", so
        // the "empty values" row really tests a different input from the "no display" row.
        auto environment = [env = c.environment](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(chooseRunMode(line, environment, c.build), c.expected) << c.what;
        const std::string why = headlessLine(line, environment, c.build);
        if (c.expected == RunMode::ui) {
            EXPECT_EQ(why, "") << c.what;
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix check.
            EXPECT_EQ(why.rfind(bi("ウィンドウなしで動作します（", "Running headless ("), 0), 0u) << c.what << ": " << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace krv
