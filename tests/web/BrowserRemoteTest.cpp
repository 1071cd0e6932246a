// The browser remote beside a receiver whose phone port another program holds: it waits with the
// receiver and starts by itself once the port is free.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "model/ModelFixture.h"
#include "net/LoopbackPhone.h"
#include "runtime/Language.h"
#include "web/BrowserRemote.h"

namespace krv {
namespace {

class BrowserRemoteTest : public test::ModelFixture {
protected:
    std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("krv-remote-" + std::to_string(::getpid()));
    void TearDown() override {
        test::ModelFixture::TearDown();
        std::filesystem::remove_all(config);
    }
    EnvironmentLookup remoteEnvironment() {
        return [this](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return config.string();
            if (name == "KRV_WEB_PORT") return std::string("0");
            return std::nullopt;
        };
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop.runReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
};

TEST_F(BrowserRemoteTest, WaitsForAHeldPhonePortAndStartsOnceItIsFree) {
    auto squatter = std::make_unique<test::LoopbackPhone>(0);
    environment["KRV_PORT"] = std::to_string(squatter->port());
    create();
    model->start();
    loop.runReady();
    ASSERT_TRUE(model->waitingForPort);

    BrowserRemote remote(model, remoteEnvironment());
    int changes = 0;
    remote.onChanged = [&] { ++changes; };
    remote.setEnabled(true);
    EXPECT_TRUE(remote.enabled());
    EXPECT_TRUE(remote.address().empty());
    EXPECT_EQ(countLog(bi("⚠ ブラウザリモートは電話用ポートが空くまで待機します",
                          "⚠ Browser Remote waits until the phone port is free")), 1);
    // Remembered as on while it waits.
    EXPECT_TRUE(loadRemoteSettings(remoteSettingsFile(remoteEnvironment())).browserRemote);
    // Still held at the next tries: it keeps waiting without another line.
    pumpUntil([] { return false; }, std::chrono::seconds(3));
    EXPECT_TRUE(remote.address().empty());
    EXPECT_EQ(countLog(bi("⚠ ブラウザリモートは電話用ポートが空くまで待機します",
                          "⚠ Browser Remote waits until the phone port is free")), 1);

    squatter.reset();
    ASSERT_TRUE(pumpUntil([&] { return !remote.address().empty(); }, std::chrono::seconds(8)));
    EXPECT_TRUE(remote.enabled());
    EXPECT_GT(changes, 1);
    EXPECT_EQ(countLog(bi("✓ ブラウザリモート: ", "✓ Browser Remote: ") + remote.address()), 1);

    // Turned off while waiting, nothing starts later.
    remote.setEnabled(false);
    EXPECT_FALSE(remote.enabled());
}

}  // namespace
}  // namespace krv
