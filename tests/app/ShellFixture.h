// The shell's views over a model on fakes, with recorded button actions and a launch-at-login entry
// in a temporary configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/LoginItem.h"
#include "app/QtTestSupport.h"
#include "app/ReceiverActions.h"
#include "runtime/Language.h"

namespace krv::test {

class ShellFixture : public ::testing::Test {
protected:
    AppModel app;
    std::filesystem::path config;
    std::vector<std::string> printed;
    std::unique_ptr<LoginItem> login;
    // What the buttons asked for: "reconnect", "bank 1", "demo".
    std::vector<std::string> pressed;

    void SetUp() override {
        ensureQtApp();
        config = std::filesystem::temp_directory_path() /
                 ("krv-shell-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(config);
        login = std::make_unique<LoginItem>(config / "autostart" / "korvane-receiver.desktop",
                                            "/usr/bin/korvane-receiver",
                                            [this](const std::string& line) { printed.push_back(line); });
    }
    void TearDown() override { std::filesystem::remove_all(config); }

    ReceiverActions recordingActions() {
        return ReceiverActions{
            [this] { pressed.push_back("reconnect"); },
            [this](int port) { pressed.push_back("bank " + std::to_string(port)); },
            [this] { pressed.push_back("demo"); },
        };
    }

    // The expected text in the process's language.
    static std::string text(const char* ja, const char* en) { return bi(ja, en); }
};

}  // namespace krv::test
