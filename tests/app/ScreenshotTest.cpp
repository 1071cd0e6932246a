// Writes the window as PNG files in three states, for a person to look at.
#include <QDir>
#include <QImage>

#include "app/ReceiverView.h"
#include "app/ShellFixture.h"
#include "model/ReceiverModel.h"

namespace krv::test {
namespace {

class ScreenshotTest : public ShellFixture {
protected:
    QString save(ReceiverView& view, const char* state) {
        view.refresh();
        view.resize(view.sizeHint().expandedTo(QSize(ReceiverView::minimumSide, ReceiverView::minimumSide)));
        view.show();
        settle();
        QDir().mkpath(KRV_SCREENSHOT_DIR);
        const QString path =
            QString("%1/window-%2-%3.png").arg(KRV_SCREENSHOT_DIR, isJa() ? "ja" : "en", state);
        const QImage image = view.grab().toImage();
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_GE(image.width(), ReceiverView::minimumSide);
        EXPECT_GE(image.height(), ReceiverView::minimumSide);
        return path;
    }
};

TEST_F(ScreenshotTest, WaitingConnectedAndSixteenStrips) {
    app.start();  // real start lines in the log
    ReceiverView view(app.model, recordingActions());
    auto& m = *app.model;
    m.port = 52700;
    save(view, "waiting");

    m.huiConnected = true;
    m.pingCount = 123;
    m.iosConnected = true;
    m.iosClientDesc = "iPhone (192.0.2.7)";
    const std::vector<std::string> names{"Kick", "Snr", "", "OH L", "OH R", "Bass", "Gtr", "Vox"};
    for (int s = 0; s < 8; ++s) {
        m.trackNames[static_cast<std::size_t>(s)] = names[static_cast<std::size_t>(s)];
        m.faders[static_cast<std::size_t>(s)] = s * 0.14;
    }
    m.appendLog("← Pro Tools connected");
    app.loop.runReady();
    save(view, "connected-8");

    m.winW = 16;
    const std::vector<std::string> more{"Pno", "Org", "Str1", "Str2", "Brs", "FX 1", "FX 2", "Mstr"};
    for (int s = 8; s < 16; ++s) {
        m.trackNames[static_cast<std::size_t>(s)] = more[static_cast<std::size_t>(s - 8)];
        m.faders[static_cast<std::size_t>(s)] = 1.0 - (s - 8) * 0.12;
    }
    save(view, "connected-16");
}

}  // namespace
}  // namespace krv::test
