// Writes the window as PNG files in three states, for a person to look at.
#include <QDir>
#include <QImage>

#include "app/ReceiverView.h"
#include "app/ShellFixture.h"
#include "app/StatusMenu.h"
#include "ax/AXTree.h"
#include "model/ReceiverModel.h"

namespace krv::test {
namespace {

// Saves pictures of the window and the menu while one model is moved from state to state. Besides
// the minimum window size and a successful write, nothing about the pictures is checked.
class ScreenshotTest : public ShellFixture {
protected:
    QString path(const char* what, const char* state) {
        // Creates missing parent folders too and succeeds when the folder is already there.
        QDir().mkpath(KRV_SCREENSHOT_DIR);
        // Yields names such as "window-en-waiting.png". The language is part of the name, so runs
        // in the two languages do not overwrite each other.
        return QString("%1/%2-%3-%4.png").arg(KRV_SCREENSHOT_DIR, what, isJa() ? "ja" : "en", state);
    }

    void saveMenu(StatusMenu& menu, const char* state) {
        // The texts are refreshed before the size is adjusted, so the menu is as large as its new
        // content needs. grab() renders it without it being opened.
        menu.refresh();
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        EXPECT_TRUE(image.save(path("menu", state)));
    }

    QString save(ReceiverView& view, const char* state) {
        view.refresh();
        // The size hint follows the refreshed content, and each side is raised to minimumSide when
        // the hint is smaller.
        view.resize(view.sizeHint().expandedTo(QSize(ReceiverView::minimumSide, ReceiverView::minimumSide)));
        view.show();
        settle();
        const QString file = path("window", state);
        const QImage image = view.grab().toImage();
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        EXPECT_GE(image.width(), ReceiverView::minimumSide);
        EXPECT_GE(image.height(), ReceiverView::minimumSide);
        return file;
    }
};

TEST_F(ScreenshotTest, WaitingConnectedAndSixteenStrips) {
    app.start();  // real start lines in the log
    ReceiverView view(app.model, recordingActions());
    StatusMenu menu(app.model, *login, StatusMenuActions{});
    auto& m = *app.model;
    m.port = 52700;
    save(view, "waiting");
    saveMenu(menu, "waiting");
    // With a backend that can reach Pro Tools' windows (as the simulator's tree), the button is offered.
    const std::shared_ptr<Accessibility> platform = m.accessibility;
    m.accessibility = std::make_shared<AXTree>();
    save(view, "waiting-with-window-access");
    saveMenu(menu, "waiting-with-window-access");
    // The earlier backend is put back, so the connected pictures are taken without window access.
    m.accessibility = platform;

    m.huiConnected = true;
    m.pingCount = 123;
    m.iosConnected = true;
    m.iosClientDesc = "iPhone (192.0.2.7)";
    // The third name is left empty so that the picture includes an unnamed strip.
    const std::vector<std::string> names{"Kick", "Snr", "", "OH L", "OH R", "Bass", "Gtr", "Vox"};
    for (int s = 0; s < 8; ++s) {
        m.trackNames[static_cast<std::size_t>(s)] = names[static_cast<std::size_t>(s)];
        // Levels climb from 0 on the first strip to 0.98 on the eighth, staying below 1.
        m.faders[static_cast<std::size_t>(s)] = s * 0.14;
    }
    m.appendLog("← Pro Tools connected");
    app.loop.runReady();
    save(view, "connected-8");
    saveMenu(menu, "connected");

    m.winW = 16;
    const std::vector<std::string> more{"Pno", "Org", "Str1", "Str2", "Brs", "FX 1", "FX 2", "Mstr"};
    for (int s = 8; s < 16; ++s) {
        m.trackNames[static_cast<std::size_t>(s)] = more[static_cast<std::size_t>(s - 8)];
        // Levels fall from 1.0 on strip 8 to 0.16 on strip 15.
        m.faders[static_cast<std::size_t>(s)] = 1.0 - (s - 8) * 0.12;
    }
    save(view, "connected-16");
}

}  // namespace
}  // namespace krv::test
