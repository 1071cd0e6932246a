/*
 * Checks how start settings are read from the environment and how a log line travels. The settings
 * are read through a lookup function passed in, so the cases never touch the process's real
 * variables. appendLog writes to standard output at once, while the list shown in the window is
 * filled by the main loop and keeps only the newest lines.
 */
#include <gtest/gtest.h>

#include <thread>

#include "model/Environment.h"
#include "model/ModelFixture.h"

namespace krv::test {
namespace {

TEST(Environment, PortParsingFallsBackToTheDefaultForAnythingButADecimalUInt16) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
        bool rejected;  // set but unusable: the start warns with the value
    };
    // Unset and empty both give 52700, but only empty counts as rejected. A single plus sign and
    // leading zeros are accepted, a leading space is not, and 0 passes as a port of its own.
    const Case cases[] = {
        {std::nullopt, 52700, false}, {"", 52700, true},       {"abc", 52700, true},    {"65536", 52700, true},
        {"70000", 52700, true},       {"9000x", 52700, true},  {"52700x", 52700, true}, {"-1", 52700, true},
        {"+9000", 9000, false},       {"9000", 9000, false},   {"65535", 65535, false}, {"0", 0, false},
        {"+", 52700, true},           {"++9000", 52700, true}, {"-9000", 52700, true},  {" 9000", 52700, true},
        {"0009000", 9000, false},     {"99999999999999999999", 52700, true},
    };
    for (const auto& c : cases) {
        EnvironmentLookup env = [&](const std::string& name) -> std::optional<std::string> {
            return name == "KRV_PORT" ? c.value : std::nullopt;
        };
        const std::string shown = c.value ? *c.value : "<unset>";
        EXPECT_EQ(phonePortFromEnvironment(env), c.port) << shown;
        const PhonePortSetting setting = phonePortSetting(env);
        EXPECT_EQ(setting.port, c.port) << shown;
        // When set, rejected holds the unusable text itself, even an empty one, so the warning can
        // quote it.
        EXPECT_EQ(setting.rejected, c.rejected ? c.value : std::nullopt) << shown;
    }
}

TEST(Environment, NoBonjourIsPresenceEvenWithAnEmptyValue) {
    EXPECT_TRUE(noBonjourFromEnvironment([](const std::string& n) -> std::optional<std::string> {
        return n == "KRV_NO_BONJOUR" ? std::optional<std::string>("") : std::nullopt;
    }));
    EXPECT_FALSE(noBonjourFromEnvironment([](const std::string&) -> std::optional<std::string> { return {}; }));
}

class ActivityLog : public ModelFixture {};

TEST_F(ActivityLog, KeepsTheNewest120Lines) {
    create();
    for (int i = 1; i <= 121; ++i) model->appendLog("line " + std::to_string(i));
    loop.runReady();
    ASSERT_EQ(model->logLines.size(), 120u);
    EXPECT_EQ(model->logLines.front(), "line 2");
    EXPECT_EQ(model->logLines.back(), "line 121");
    EXPECT_EQ(stdoutLines().size(), 121u);
}

TEST_F(ActivityLog, ABackgroundLineReachesStdoutAtOnceAndTheListOnlyViaTheMainThread) {
    create();
    // Joined before the checks, so the line on standard output got there without the loop running.
    std::thread([&] { model->appendLog("from a worker"); }).join();
    EXPECT_EQ(stdoutLines(), std::vector<std::string>{"from a worker"});
    EXPECT_TRUE(model->logLines.empty());
    loop.runReady();
    EXPECT_EQ(model->logLines, std::vector<std::string>{"from a worker"});
}

}  // namespace
}  // namespace krv::test
