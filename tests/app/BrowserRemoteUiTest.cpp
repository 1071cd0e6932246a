// The browser remote in the shell: its menu item and window row turn it on and off, the window shows
// the page address and a QR code that decodes to it, and the choice and a kept address survive a
// restart, unless KRV_WEB says otherwise for one run.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>

#include <cstdio>
#include <fstream>
#include <regex>

#include "app/ReceiverApp.h"
#include "app/ReceiverView.h"
#include "app/ShellFixture.h"
#include "app/StatusMenu.h"
#include "app/UiTexts.h"
#include "model/ReceiverModel.h"
#include "web/BrowserRemote.h"

namespace krv::test {
namespace {

class BrowserRemoteUiTest : public ShellFixture {
protected:
    EnvironmentLookup environment(std::optional<std::string> web = std::nullopt) {
        return [this, web](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return config.string();
            if (name == "KRV_WEB_PORT") return std::string("0");
            if (name == "KRV_WEB") return web;
            return std::nullopt;
        };
    }
    QAction* menuItem(ReceiverApp& shell) {
        for (QAction* action : shell.menu().actions()) {
            if (action->text() == QString::fromStdString(ui::browserRemote())) return action;
        }
        return nullptr;
    }
    template <class W>
    W* in(ReceiverApp& shell, const char* name) {
        return shell.window().findChild<W*>(name);
    }
    std::string addressShown(ReceiverApp& shell) { return in<QLabel>(shell, "browserRemoteAddress")->text().toStdString(); }
    void stopTimers() {
        app.model->timer.cancel();
        app.model->meterTimer.cancel();
        app.loop.runReady();
    }
};

// What a phone camera would read from the code: zbarimg from Debian's zbar-tools.
std::string decodeQr(const QPixmap& pixmap, const std::filesystem::path& file) {
    pixmap.save(QString::fromStdString(file.string()), "PNG");
    std::string command = "zbarimg --raw -q '" + file.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(BrowserRemoteUiTest, OffUntilTurnedOnThenTheWindowShowsTheAddressAndItsCode) {
    BrowserRemote remote(app.model, environment());
    ReceiverApp shell(app.model, recordingActions(), *login, TrayAvailability::available);
    shell.attachBrowserRemote(remote);
    shell.launch();
    stopTimers();
    QAction* item = menuItem(shell);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(remote.enabled());
    EXPECT_TRUE(remote.address().empty());

    item->trigger();
    ASSERT_TRUE(remote.enabled());
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(in<QCheckBox>(shell, "browserRemoteEnabled")->isChecked());
    const std::string address = addressShown(shell);
    EXPECT_EQ(address, remote.address());
    EXPECT_TRUE(std::regex_match(address, std::regex(R"(http://[0-9.]+:[0-9]+/\?t=[0-9a-f]{32})"))) << address;
    const QPixmap code = in<QLabel>(shell, "browserRemoteCode")->pixmap();
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(decodeQr(code, config / "code.png"), address);
    const auto& log = app.model->logLines;
    EXPECT_NE(std::find(log.begin(), log.end(), bi("✓ ブラウザリモート: ", "✓ Browser Remote: ") + address), log.end());

    shell.showWindow();
    settle();
    // The row fits: the window grew, so the code is shown whole inside its row.
    auto* panel = shell.window().findChild<QWidget*>("browserRemote");
    auto* shownCode = in<QLabel>(shell, "browserRemoteCode");
    EXPECT_GE(shownCode->height(), code.height());
    EXPECT_LE(shownCode->geometry().bottom(), panel->height());
    std::filesystem::create_directories(KRV_SCREENSHOT_DIR);
    shell.window().grab().save(KRV_SCREENSHOT_DIR "/window-browser-remote.png");

    // Off from the window's switch: the menu follows.
    in<QCheckBox>(shell, "browserRemoteEnabled")->click();
    EXPECT_FALSE(remote.enabled());
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(remote.address().empty());
}

TEST_F(BrowserRemoteUiTest, TheChoiceAndAKeptAddressSurviveARestartAndKrvWebOverridesForOneRun) {
    std::string firstToken;
    {
        BrowserRemote remote(app.model, environment());
        app.model->start();
        stopTimers();
        remote.applyAtLaunch();
        remote.setEnabled(true);
        firstToken = remote.address().substr(remote.address().find("?t=") + 3);
    }
    std::string secondToken;
    {
        // The next run: on again as remembered, with a new pairing token.
        BrowserRemote remote(app.model, environment());
        remote.applyAtLaunch();
        ASSERT_TRUE(remote.enabled());
        secondToken = remote.address().substr(remote.address().find("?t=") + 3);
        EXPECT_NE(secondToken, firstToken);
        remote.setKeepToken(true);
    }
    {
        // Kept: the same address after a restart.
        BrowserRemote remote(app.model, environment());
        remote.applyAtLaunch();
        ASSERT_TRUE(remote.enabled());
        EXPECT_EQ(remote.address().substr(remote.address().find("?t=") + 3), secondToken);
    }
    {
        // KRV_WEB=0 keeps it off for this run without forgetting the choice.
        BrowserRemote remote(app.model, environment(std::string("0")));
        remote.applyAtLaunch();
        EXPECT_FALSE(remote.enabled());
    }
    BrowserRemote remote(app.model, environment());
    remote.applyAtLaunch();
    EXPECT_TRUE(remote.enabled());
    remote.setEnabled(false);
    BrowserRemote later(app.model, environment(std::string("1")));
    later.applyAtLaunch();
    EXPECT_TRUE(later.enabled()) << "KRV_WEB=1 turns it on whatever was remembered";
}

}  // namespace
}  // namespace krv::test
