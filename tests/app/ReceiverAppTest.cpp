/*
 * Drives a whole ReceiverApp over the fixture's model, with and without a tray, and checks what
 * starts, what is visible and how model changes reach the menu, window and icon. Tests that launch
 * the shell stop the model's timers before they look at the start counts. Those counts come from
 * the recorded steps and the log, so a second start shows up whichever view caused it.
 */
#include <QSystemTrayIcon>

#include <algorithm>

#include "app/Icons.h"
#include "app/ReceiverApp.h"
#include "app/ReceiverView.h"
#include "app/ShellFixture.h"
#include "app/StatusMenu.h"
#include "model/ReceiverModel.h"

namespace krv::test {
namespace {

// Takes the highest alpha in the picture, because the solid part of a glyph carries the opacity it
// was painted with while soft edges and background lie below it. An empty pixmap gives 0.
int maxAlpha(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    int best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) best = std::max(best, image.pixelColor(x, y).alpha());
    }
    return best;
}

class ReceiverAppTest : public ShellFixture {
protected:
    int starts() const {
        const auto steps = app.surfaceA->steps();
        return static_cast<int>(std::count(steps.begin(), steps.end(), "client Korvane"));
    }
    // Matches the whole line in the current language, so a changed wording counts as 0 and fails
    // the test just as a second start would.
    int midiLines() const {
        const std::string line = bi("✓ 仮想MIDI 'Korvane' + 'Korvane B' 生成（8ch＋9〜16ch）",
                                    "✓ Virtual MIDI 'Korvane' + 'Korvane B' created (ch 1-8 + 9-16)");
        const auto& log = app.model->logLines;
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    void stopTimers() {
        app.model->timer.cancel();
        app.model->meterTimer.cancel();
        app.loop.runReady();
    }
};

TEST_F(ReceiverAppTest, WithATrayTheIconStartsTheReceiverAndTheWindowStaysClosed) {
    ReceiverApp shell(app.model, recordingActions(), *login, TrayAvailability::available);
    EXPECT_FALSE(app.model->started) << "building the views starts nothing";
    shell.launch();
    stopTimers();
    EXPECT_TRUE(app.model->started);
    EXPECT_FALSE(shell.window().isVisible());
    ASSERT_NE(shell.trayIcon(), nullptr);
    EXPECT_EQ(shell.trayIcon()->contextMenu(), &shell.menu());
}

TEST_F(ReceiverAppTest, WithoutATrayTheWindowOpensAtLaunchAndStartsTheReceiver) {
    ReceiverApp shell(app.model, recordingActions(), *login, TrayAvailability::unavailable);
    shell.launch();
    stopTimers();
    EXPECT_TRUE(shell.window().isVisible());
    EXPECT_TRUE(app.model->started);
    EXPECT_EQ(shell.trayIcon(), nullptr);
}

TEST_F(ReceiverAppTest, BothViewsAndRepeatedOpeningStartTheReceiverOnce) {
    ReceiverApp shell(app.model, recordingActions(), *login, TrayAvailability::available);
    shell.launch();
    // Opening and closing three times, with the event loop run after each step, gives deferred
    // show and close handling its chance to start the receiver again.
    for (int i = 0; i < 3; ++i) {
        shell.showWindow();
        settle();
        shell.window().close();
        settle();
    }
    stopTimers();
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(midiLines(), 1);
    EXPECT_FALSE(shell.window().isVisible()) << "closing hides the window; the receiver keeps running";
}

TEST_F(ReceiverAppTest, ModelChangesReachTheMenuAndTheWindowInOneTurn) {
    ReceiverApp shell(app.model, recordingActions(), *login, TrayAvailability::available);
    // The waiting opacity of about 0.45 gives an alpha near 115, clearly under the half-way mark
    // of 128.
    EXPECT_LT(maxAlpha(shell.trayIcon()->icon().pixmap(32, 32)), 128) << "dimmed before the first ping";
    app.model->huiConnected = true;
    app.model->pingCount = 5;
    app.model->onPublishedChange();
    app.model->onPublishedChange();  // many changes, one refresh
    // Nothing here refreshes the views directly: the two notifications take effect when the event
    // loop runs.
    settle();
    EXPECT_EQ(shell.menu().actions()[0]->text().toStdString(),
              "Pro Tools: " + text("接続中 (ping 5)", "Connected (ping 5)"));
    EXPECT_FALSE(shell.window().findChild<QWidget*>("reconnectButton")->isEnabled());
    EXPECT_EQ(maxAlpha(shell.trayIcon()->icon().pixmap(32, 32)), 255);
}

TEST(TrayIcon, IsDimmedUntilProToolsConnects) {
    ensureQtApp();
    EXPECT_EQ(maxAlpha(icons::slidersPixmap(32, icons::connectedOpacity)), 255);
    // 0.45 × 255 is 114.75, so alphas from 112 to 117 pass; the margin takes up rounding to 8
    // bits.
    EXPECT_NEAR(maxAlpha(icons::slidersPixmap(32, icons::waitingOpacity)), 0.45 * 255, 3);
}

}  // namespace
}  // namespace krv::test
