/*
 * Builds a StatusMenu over the fixture's model and login entry, then checks the rows it shows and
 * the effects of triggering its items. The tests shape the model first and build the menu through
 * menu(), or change the model later and call refresh(). The menu's callbacks write into shown,
 * pressed and quitAsked, so a trigger is judged by what it recorded. Expected labels come from
 * text(), which lets the same checks run in either language.
 */
#include <QAction>

#include <fstream>

#include "app/ShellFixture.h"
#include "app/StatusMenu.h"
#include "ax/AXTree.h"

namespace krv::test {
namespace {

// The menu is flattened to these so that a whole menu compares in one EXPECT_EQ, order included.
struct Row {
    std::string text;  // "---" for a divider
    bool enabled;
    bool operator==(const Row&) const = default;
};

// gtest finds this by argument-dependent lookup and prints mismatched rows as text instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << "{" << row.text << ", " << (row.enabled ? "enabled" : "disabled") << "}";
}

// Dividers still report isEnabled(), so the expected "---" rows carry true. The text is the raw
// action text, with Qt's ampersand escapes left in.
std::vector<Row> rows(const QMenu& menu) {
    std::vector<Row> out;
    for (QAction* action : menu.actions()) {
        out.push_back({action->isSeparator() ? "---" : action->text().toStdString(), action->isEnabled()});
    }
    return out;
}

class StatusMenuTest : public ShellFixture {
protected:
    std::vector<std::string> shown;
    bool quitAsked = false;

    // The callbacks capture the fixture, so the menu must not outlive it; the tests hold it in a
    // local or a temporary.
    std::unique_ptr<StatusMenu> menu() {
        return std::make_unique<StatusMenu>(app.model, *login,
                                            StatusMenuActions{[this] { shown.push_back("window"); },
                                                              [this] { pressed.push_back("reconnect"); },
                                                              [this] { quitAsked = true; }});
    }
    // Matches the whole label, and the first match wins. A miss is recorded as a failure before
    // null is returned, so the missing label is named in the output.
    QAction* item(StatusMenu& m, const std::string& label) {
        for (QAction* a : m.actions()) {
            if (a->text().toStdString() == label) return a;
        }
        ADD_FAILURE() << "no menu item " << label;
        return nullptr;
    }
};

TEST_F(StatusMenuTest, ItemsTextsOrderAndEnableRules) {
    struct Case {
        const char* what;
        bool hui;
        int pings;
        bool phone;
        std::string desc;
        std::string proToolsLine;
        std::string phoneLine;
        bool reconnectEnabled;
        bool backend = true;  // a window-access backend that can act
    };
    // The ping count matters only while HUI is connected: 40 pings without it still read
    // "Waiting". Qt takes a single & in an action's text as a shortcut marker, hence "R&D iPad" is
    // expected as "R&&D iPad".
    const std::vector<Case> cases{
        {"nothing connected", false, 0, false, "", "Pro Tools: " + text("待機中", "Waiting"),
         "iPhone / iPad: " + text("待機中", "Waiting"), true},
        {"pings stopped: counted pings are not shown", false, 40, false, "ignored",
         "Pro Tools: " + text("待機中", "Waiting"), "iPhone / iPad: " + text("待機中", "Waiting"), true},
        {"both connected", true, 7, true, "iPad 192.0.2.7",
         "Pro Tools: " + text("接続中 (ping 7)", "Connected (ping 7)"), "iPhone / iPad: iPad 192.0.2.7", false},
        {"phone with an ampersand", false, 0, true, "R&D iPad", "Pro Tools: " + text("待機中", "Waiting"),
         "iPhone / iPad: R&&D iPad", true},
        {"no window-access backend", false, 0, false, "", "Pro Tools: " + text("待機中", "Waiting"),
         "iPhone / iPad: " + text("待機中", "Waiting"), false, false},
    };
    // Kept before the loop overwrites it; the last case puts it back and expects Reconnect to be
    // disabled with it.
    const std::shared_ptr<Accessibility> platform = app.model->accessibility;
    for (const auto& c : cases) {
        auto& m = *app.model;
        m.accessibility = c.backend ? std::make_shared<AXTree>() : platform;
        m.huiConnected = c.hui;
        m.pingCount = c.pings;
        m.iosConnected = c.phone;
        m.iosClientDesc = c.desc;
        // Built after the model is shaped and never refreshed, so this covers what the menu reads
        // at construction.
        auto status = menu();
        const std::vector<Row> expected{
            {c.proToolsLine, false},
            {c.phoneLine, false},
            {"---", true},
            {text("ウィンドウを表示", "Show Window"), true},
            {text("PT に再接続", "Reconnect to PT"), c.reconnectEnabled},
            {"---", true},
            {text("ログイン時に起動", "Launch at Login"), true},
            {"---", true},
            {text("終了", "Quit"), true},
        };
        EXPECT_EQ(rows(*status), expected) << c.what;
        // The phrase must appear exactly when the backend is missing. With HUI connected the item
        // is disabled too, but for another reason, so the phrase must be absent there.
        const std::string tooltip = item(*status, text("PT に再接続", "Reconnect to PT"))->toolTip().toStdString();
        EXPECT_EQ(tooltip.find(text("手段がない", "no way to reach")) != std::string::npos, !c.backend)
            << c.what << ": " << tooltip;
    }
    EXPECT_TRUE(menu()->toolTipsVisible()) << "a disabled item explains itself";
}

TEST_F(StatusMenuTest, FollowsTheModelAfterItWasBuilt) {
    app.model->accessibility = std::make_shared<AXTree>();
    auto status = menu();
    app.model->huiConnected = true;
    app.model->pingCount = 123;
    // The model's fields are plain assignments here; refresh() is the step after which the menu
    // has to show them.
    status->refresh();
    EXPECT_EQ(rows(*status)[0].text, "Pro Tools: " + text("接続中 (ping 123)", "Connected (ping 123)"));
    EXPECT_FALSE(item(*status, text("PT に再接続", "Reconnect to PT"))->isEnabled());
    app.model->huiConnected = false;
    status->refresh();
    EXPECT_TRUE(item(*status, text("PT に再接続", "Reconnect to PT"))->isEnabled());
}

TEST_F(StatusMenuTest, ButtonsCallTheirActions) {
    // Reconnect needs a backend that can act: trigger() on a disabled QAction does nothing, and
    // pressed would stay empty.
    app.model->accessibility = std::make_shared<AXTree>();
    auto status = menu();
    item(*status, text("ウィンドウを表示", "Show Window"))->trigger();
    item(*status, text("PT に再接続", "Reconnect to PT"))->trigger();
    item(*status, text("終了", "Quit"))->trigger();
    EXPECT_EQ(shown, std::vector<std::string>{"window"});
    EXPECT_EQ(pressed, std::vector<std::string>{"reconnect"});
    EXPECT_TRUE(quitAsked);
}

TEST_F(StatusMenuTest, LaunchAtLoginShowsTheEntrysRealState) {
    auto status = menu();
    // This one pointer is used to the end of the test, so the menu has to update the item in place
    // rather than rebuild it.
    QAction* toggle = item(*status, text("ログイン時に起動", "Launch at Login"));
    ASSERT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(toggle->isChecked());

    toggle->trigger();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(std::filesystem::is_regular_file(config / "autostart" / "korvane-receiver.desktop"));
    toggle->trigger();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "korvane-receiver.desktop"));

    // An entry written elsewhere shows when the menu opens next.
    ASSERT_TRUE(login->set(true));
    // The menu is never opened on a screen, so the signal that precedes opening is sent by hand.
    Q_EMIT status->aboutToShow();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(printed.empty());
}

TEST_F(StatusMenuTest, ARefusedLaunchAtLoginStaysOffAndPrintsTheFailure) {
    std::filesystem::create_directories(config);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // toggle is tried.
    std::ofstream(config / "autostart").put('x');  // a file where the folder should be
    auto status = menu();
    QAction* toggle = item(*status, text("ログイン時に起動", "Launch at Login"));
    toggle->trigger();
    // trigger() flips a checkable action by itself, so the menu must set the mark back after the
    // failure.
    EXPECT_FALSE(toggle->isChecked());
    ASSERT_EQ(printed.size(), 1u);
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(printed[0].rfind(text("LoginItem 切替失敗: ", "Failed to toggle login item: "), 0), 0u) << printed[0];
    // Log lines reach the model through the loop, so it has to run before an empty log proves
    // anything.
    app.loop.runReady();
    EXPECT_TRUE(app.model->logLines.empty()) << "standard output only, not the activity log";
}

}  // namespace
}  // namespace krv::test
