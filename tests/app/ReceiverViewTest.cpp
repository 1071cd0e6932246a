/*
 * Checks what the receiver window shows and does for given model states, by looking up child
 * widgets by object name and reading their text, geometry and pixels. Most tests follow one path:
 * change the model, call refresh() on the view, then read the widgets. Where layout or scrolling
 * matters, the view is shown first and settle() lets Qt finish its pending work before anything is
 * measured. Button presses go the other way, into the fixture's list of recorded actions.
 */
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include "app/ReceiverView.h"
#include "app/UiTexts.h"
#include "ax/AXTree.h"
#include "ax/NoAccessibility.h"
#include "app/ShellFixture.h"
#include "app/StatusItem.h"
#include "app/StripColumn.h"
#include "model/ReceiverModel.h"

namespace krv::test {
namespace {

// Searches all descendants, not just direct children. A missing child records a failure but the
// test goes on with a null pointer, so callers that must not crash assert on the result
// themselves.
template <class T>
T* child(QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no child " << name.toStdString();
    return found;
}

// A missing label reads as an empty string; child() has already recorded the failure, so the
// caller's comparison can go on without a null check.
std::string labelText(QWidget& parent, const QString& name) {
    auto* label = child<QLabel>(parent, name);
    return label ? label->text().toStdString() : std::string();
}

// The fader level's height as drawn: accent-blue pixels down the bar's middle column.
int drawnFillRows(FaderBar& bar) {
    const QImage image = bar.grab().toImage();
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(image.width() / 2, y);
        // The limits on blue and red together shut out white and every grey, since a grey with
        // blue above 180 has red above 120 too. The alpha limit drops faint edge pixels.
        if (c.blue() > 180 && c.red() < 120 && c.alpha() > 128) ++rows;
    }
    return rows;
}

class ReceiverViewTest : public ShellFixture {
protected:
    std::unique_ptr<ReceiverView> view;

    // The base set-up has to run first, because the view is built on the fixture's model.
    void SetUp() override {
        ShellFixture::SetUp();
        view = std::make_unique<ReceiverView>(app.model, recordingActions());
    }
    ReceiverModel& model() { return *app.model; }
    // Gives null, with a recorded failure, for a strip beyond the current width.
    StripColumn* column(int s) { return child<StripColumn>(*view, QString("strip%1").arg(s)); }
};

TEST_F(ReceiverViewTest, StatusRowGuidanceAndReconnectFollowTheHuiLinkAndTheWindowAccess) {
    enum Backend { none, untrusted, trusted };
    struct Case {
        const char* what;
        Backend backend;
        bool hui;
        int pings;
        std::string detail;
        bool guidanceShown;
        bool reconnectEnabled;
    };
    // The expected button state follows one rule: enabled when a backend exists and the HUI link
    // is down. An untrusted backend with no link therefore enables it, while a trusted one with
    // the link up does not. The guidance depends on the link alone.
    const std::vector<Case> cases{
        {"no HUI connection", trusted, false, 0, text("待機中…", "Waiting…"), true, true},
        {"123 pings answered", trusted, true, 123, text("接続中 · ping 123", "Connected · ping 123"), false, false},
        {"link lost again", trusted, false, 123, text("待機中…", "Waiting…"), true, true},
        {"permission still to be given: pressing asks for it", untrusted, false, 0, text("待機中…", "Waiting…"), true,
         true},
        {"no window-access backend: nothing a press could do", none, false, 0, text("待機中…", "Waiting…"), true,
         false},
        {"no backend, link up", none, true, 9, text("接続中 · ping 9", "Connected · ping 9"), false, false},
    };
    auto tree = std::make_shared<AXTree>();
    // A platform without a window-access service (a desktop session may well have the AT-SPI one).
    const std::shared_ptr<Accessibility> platform = std::make_shared<NoAccessibility>();
    // A child of a hidden window reports isVisible() as false whatever its own state, so the
    // guidance check needs the window shown.
    view->show();
    // All rows run on the same view, so each one also checks that refresh() replaces what the row
    // before left behind; the third row, for example, must bring the guidance back after the
    // second hid it.
    for (const auto& c : cases) {
        tree->setTrusted(c.backend == trusted);
        model().accessibility = c.backend == none ? platform : tree;
        model().huiConnected = c.hui;
        model().pingCount = c.pings;
        view->refresh();
        auto* status = child<StatusItem>(*view, "proToolsStatus");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(labelText(*status, "title"), "Pro Tools (HUI)") << c.what;
        EXPECT_EQ(labelText(*status, "detail"), c.detail) << c.what;
        EXPECT_EQ(child<StatusDot>(*status, "dot")->ok(), c.hui) << c.what;
        EXPECT_EQ(child<QWidget>(*view, "guidanceBox")->isVisible(), c.guidanceShown) << c.what;
        EXPECT_EQ(child<QPushButton>(*view, "reconnectButton")->isEnabled(), c.reconnectEnabled) << c.what;
    }
}

// What a person reads: the rich text's plain content, bold spans included, markers gone.
std::string shownText(QLabel& label) {
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText().toStdString();
}

// The words of the guidance that are drawn bold.
std::vector<std::string> boldSpans(QLabel& label) {
    QTextDocument document;
    document.setHtml(label.text());
    std::vector<std::string> spans;
    // A block is one paragraph, and its iterator walks fragments, which are runs of text in a
    // single format. A path set in bold as a whole, such as "Setup ▸ Peripherals", thus comes back
    // as one entry and not word by word.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().fontWeight() >= QFont::Bold) spans.push_back(fragment.text().toStdString());
        }
    }
    return spans;
}

TEST_F(ReceiverViewTest, GuidanceIsRenderedWithItsMenuPathInBoldAndTellsTheWayThatWorksHere) {
    struct Case {
        const char* what;
        bool backend;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"no window-access backend: the manual way only", false,
         text("Pro Tools と繋がっていません。PT の 設定 ▸ ペリフェラル を開いて OK で閉じると復帰します。",
              "Not connected to Pro Tools. Opening Setup ▸ Peripherals in PT and closing it with OK restores the "
              "connection.")},
        {"a backend that can act: the button first, no permission talk", true,
         text("Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます。手動の場合は PT の 設定 ▸ ペリフェラル "
              "を開いて OK で閉じるだけでも復帰します。",
              "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection automatically. "
              "Manually, opening Setup ▸ Peripherals in PT and closing it with OK also restores it.")},
    };
    // The backend the fixture starts with serves as the case without window access, so it is kept
    // before the loop replaces it.
    const std::shared_ptr<Accessibility> platform = model().accessibility;
    for (const Case& c : cases) {
        model().accessibility = c.backend ? std::make_shared<AXTree>() : platform;
        view->refresh();
        auto* guidance = child<QLabel>(*view, "guidanceText");
        ASSERT_NE(guidance, nullptr);
        EXPECT_EQ(guidance->textFormat(), Qt::RichText) << c.what;
        EXPECT_EQ(shownText(*guidance), c.shown) << c.what;
        // Comparing the whole list also proves that nothing else in the guidance is bold.
        EXPECT_EQ(boldSpans(*guidance), std::vector<std::string>{text("設定 ▸ ペリフェラル", "Setup ▸ Peripherals")})
            << c.what;
    }
}

TEST_F(ReceiverViewTest, TextsAreShownAsWritten) {
    EXPECT_EQ(view->windowTitle().toStdString(), "Korvane — Receiver");
    auto* reconnect = child<QPushButton>(*view, "reconnectButton");
    EXPECT_EQ(reconnect->text().toStdString(), text("PT に再接続", "Reconnect to PT"));
    EXPECT_EQ(reconnect->toolTip().toStdString(),
              text("この環境には PT のウィンドウを操作する手段がないため使えません。PT の 設定 ▸ ペリフェラル を開いて OK で"
                   "閉じてください",
                   "Not available: this system has no way to reach Pro Tools' windows. Open Setup ▸ Peripherals in "
                   "PT and close it with OK instead"))
        << "without a backend the tooltip says why the button is off";
    // The new backend reaches the tooltip only through the refresh() that follows; the button
    // pointer stays valid because the same widget is updated.
    model().accessibility = std::make_shared<AXTree>();
    view->refresh();
    EXPECT_EQ(reconnect->toolTip().toStdString(),
              text("PT のペリフェラル画面を自動で開閉し、MIDI ポートを掴み直させます（設定は変更しません）",
                   "Automatically opens and closes Pro Tools' Peripherals dialog so PT re-grabs the MIDI ports (no "
                   "settings are changed)"));
    EXPECT_EQ(labelText(*view, "addressLabel"), text("このコンピューターの接続先:", "This computer's address:"));
    EXPECT_EQ(labelText(*view, "bankLabel"), text("バンク", "Bank"));
    EXPECT_EQ(labelText(*view, "activityHeading"), text("アクティビティ", "Activity"));
    EXPECT_EQ(child<QToolButton>(*view, "testButton")->toolTip().toStdString(),
              text("テスト: トラック1をスイープ", "Test: sweep track 1"));

    auto* phone = child<StatusItem>(*view, "phoneStatus");
    EXPECT_EQ(labelText(*phone, "title"), "iPhone / iPad");
    EXPECT_EQ(labelText(*phone, "detail"), text("待機中…", "Waiting…"));
    // With the client connected, the detail line switches from the waiting text to the client's
    // description, word for word.
    model().iosConnected = true;
    model().iosClientDesc = "iPhone 192.0.2.9";
    view->refresh();
    EXPECT_EQ(labelText(*phone, "detail"), "iPhone 192.0.2.9");
}

TEST_F(ReceiverViewTest, AddressLineIsSelectableAndShowsTheStartedAddress) {
    EXPECT_EQ(labelText(*view, "addressText"), "? : 0") << "before the start sequence";
    app.start();
    // The port is overwritten after the start so that the expected text has a fixed number, while
    // the IP part is compared with whatever address the start found.
    model().port = 52700;
    view->refresh();
    const std::string address = labelText(*view, "addressText");
    EXPECT_EQ(address, model().localIP + " : 52700");
    EXPECT_NE(model().localIP, "?");
    EXPECT_TRUE(child<QLabel>(*view, "addressText")->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ReceiverViewTest, MixerRowHasOneNumberedColumnPerVisibleStrip) {
    view->show();
    // Going from 8 to 16 and back to 8 covers both adding columns and taking them away again.
    for (int width : {8, 16, 8}) {
        model().winW = width;
        view->refresh();
        // Positions and widths are valid only once the layout has run, which happens in the event
        // loop.
        settle();
        for (int s = 0; s < 16; ++s) {
            // findChild is called directly here because child() would record a failure for the
            // strips that are meant to be absent.
            auto* c = view->findChild<StripColumn*>(QString("strip%1").arg(s));
            if (s >= width) {
                EXPECT_EQ(c, nullptr) << "width " << width << " strip " << s;
                continue;
            }
            ASSERT_NE(c, nullptr) << "width " << width << " strip " << s;
            EXPECT_EQ(labelText(*c, "number"), std::to_string(s + 1));
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << "the window grows instead of squeezing strips";
            if (s > 0) {
                EXPECT_GT(c->x(), column(s - 1)->x()) << "columns run left to right";
            }
        }
    }
}

TEST_F(ReceiverViewTest, EmptyNamesShowADashInTheSecondaryColourAndBarsNeverVanish) {
    model().trackNames[0] = "Kick";
    // Every fader is set to 0 first, so strip 2 has a known level when its smallest bar is
    // measured.
    model().faders = std::vector<double>(16, 0.0);
    model().faders[0] = 1.0;
    model().faders[1] = 0.5;
    view->refresh();

    auto* named = child<QLabel>(*column(0), "name");
    auto* unnamed = child<QLabel>(*column(2), "name");
    EXPECT_EQ(named->text().toStdString(), "Kick");
    EXPECT_EQ(unnamed->text().toStdString(), "—");
    const QColor primary = named->palette().color(QPalette::WindowText);
    const QColor secondary = unnamed->palette().color(QPalette::WindowText);
    // The two colours are told apart by their alpha, so the check holds in light and dark palettes
    // alike.
    EXPECT_LT(secondary.alphaF(), primary.alphaF()) << "the dash is drawn dimmer than a name";

    struct Case {
        int strip;
        double height;
    };
    // The heights follow 60 × level with a floor of 2: level 1.0 gives 60, 0.5 gives 30, and 0
    // gives 2 instead of nothing.
    for (const Case& c : std::vector<Case>{{0, 60.0}, {1, 30.0}, {2, 2.0}}) {
        auto* bar = child<FaderBar>(*column(c.strip), "bar");
        EXPECT_DOUBLE_EQ(bar->fillHeight(), c.height) << "strip " << c.strip;
        // fillHeight() is the computed value, while this counts painted pixels; one row of slack
        // allows for softened ends.
        EXPECT_NEAR(drawnFillRows(*bar), c.height, 1.0) << "strip " << c.strip;
    }
}

TEST_F(ReceiverViewTest, ButtonsCallTheirOperationsWithTheirPorts) {
    // The bank row, left to right, and its tooltips.
    struct Case {
        int port;
        std::string tooltip;
    };
    // The rows stand in screen order, which is not port order: ports 1 and 0 go back, 2 and 3 go
    // forward. The loop relies on this order for its position check.
    const std::vector<Case> cases{
        {1, text("バンク ←（8ch 戻る）", "Bank ← (back 8 channels)")},
        {0, text("ch ←（1ch 戻る）", "Channel ← (back 1 channel)")},
        {2, text("ch →（1ch 進む）", "Channel → (forward 1 channel)")},
        {3, text("バンク →（8ch 進む）", "Bank → (forward 8 channels)")},
    };
    view->show();
    settle();
    // Starting at -1 lets a first button at x = 0 pass the strict comparison.
    int lastX = -1;
    for (const auto& c : cases) {
        auto* button = child<QToolButton>(*view, QString("bankPort%1").arg(c.port));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip().toStdString(), c.tooltip);
        EXPECT_GT(button->x(), lastX);
        lastX = button->x();
        button->click();
    }
    child<QToolButton>(*view, "testButton")->click();
    model().accessibility = std::make_shared<AXTree>();  // a backend that can act enables the button
    view->refresh();
    child<QPushButton>(*view, "reconnectButton")->click();
    // The full sequence is compared, so a press that fires twice, goes missing or carries the
    // wrong port fails here.
    EXPECT_EQ(pressed, (std::vector<std::string>{"bank 1", "bank 0", "bank 2", "bank 3", "demo", "reconnect"}));
}

TEST_F(ReceiverViewTest, LogScrollsToTheNewLastLineOnlyWhenTheCountChanges) {
    auto* log = child<QListWidget>(*view, "logList");
    view->show();
    view->refresh();
    settle();
    EXPECT_EQ(log->count(), 0);
    EXPECT_EQ(log->verticalScrollBar()->value(), 0) << "an empty log does not scroll";

    for (int i = 1; i <= 30; ++i) model().logLines.push_back("line " + std::to_string(i));
    view->refresh();
    settle();
    auto* bar = log->verticalScrollBar();
    // Without overflow the maximum would be 0 and the next check would hold for a log that never
    // scrolls, so the test stops here if 30 lines fit.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The user scrolls back; a change elsewhere in the model leaves the log where it is.
    bar->setValue(0);
    model().faders[0] = 0.7;
    view->refresh();
    settle();
    EXPECT_EQ(bar->value(), 0);

    model().logLines.push_back("line 31");
    view->refresh();
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log->item(log->count() - 1)->text().toStdString(), "line 31");
}

TEST_F(ReceiverViewTest, AFullLogKeepsItsNewestLinesInOrder) {
    auto* log = child<QListWidget>(*view, "logList");
    for (int i = 1; i <= 120; ++i) model().logLines.push_back("line " + std::to_string(i));
    view->refresh();
    // The model drops the oldest lines as new ones arrive.
    model().logLines.erase(model().logLines.begin(), model().logLines.begin() + 3);
    for (int i = 121; i <= 123; ++i) model().logLines.push_back("line " + std::to_string(i));
    view->refresh();
    ASSERT_EQ(log->count(), 120);
    EXPECT_EQ(log->item(0)->text().toStdString(), "line 4");
    EXPECT_EQ(log->item(119)->text().toStdString(), "line 123");
}

}  // namespace
}  // namespace krv::test
