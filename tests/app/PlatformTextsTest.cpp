// Every user-facing text this Linux build words differently from the original (macOS) receiver, with
// the reason, and the rules all shown texts keep here: no Mac, no permission talk without a backend
// that asks for it, and no Markdown markers on screen.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/RunMode.h"
#include "app/UiTexts.h"
#include "ax/NoAccessibility.h"
#include "ax/ReconnectProcedure.h"
#include "net/NetLogLines.h"
#include "runtime/Language.h"

namespace krv {
namespace {

using ui::WindowAccess;

// What the reconnect action logs on a platform without a window-access backend.
std::vector<std::string> reconnectLinesWithoutBackend() {
    // Held in a local so that the owner stays alive until reconnect returns.
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> log;
    PTReconnector::ReconnectContext context;
    context.ax = std::make_shared<NoAccessibility>();
    context.owner = owner;
    context.hooks.log = [&log](const std::string& line) { log.push_back(line); };
    // ADD_FAILURE records a failure and carries on, so a call to this hook or to setReconnecting
    // fails the running test while the log lines are still returned for comparison.
    context.hooks.announcePresence = [](int) { ADD_FAILURE() << "nothing to announce without a backend"; };
    // Both state hooks answer false, so neither an existing connection nor a reconnect already
    // under way can explain why the procedure stops. That leaves the NoAccessibility backend as
    // the reason behind the lines.
    context.hooks.huiConnected = [] { return false; };
    context.hooks.reconnecting = [] { return false; };
    context.hooks.setReconnecting = [](bool) { ADD_FAILURE() << "no reconnect may start without a backend"; };
    PTReconnector::reconnect(context);
    return log;
}

std::string lineOf(const std::vector<std::string>& lines, std::size_t i) { return i < lines.size() ? lines[i] : ""; }

// One row of the table: how to get a text, its wording in the original and here, and the reason
// for the difference. The strings are plain pointers to literals, which last as long as the
// program; a pointer to anything shorter-lived would dangle, because the table is static.
struct Changed {
    const char* what;
    // A function, not a finished string: the text is made while its row is being checked, so a
    // failure raised on the way, such as one from the reconnect hooks, is reported under that
    // row's name.
    std::function<std::string()> shown;
    // The original wording; empty where the original has no such text at all.
    const char* originalJa;
    // This field alone decides whether the row has an original to compare with. Fill both original
    // fields or leave both empty: with only originalJa filled, the difference checks would be
    // skipped.
    const char* originalEn;
    // ja and en hold the exact text, down to leading spaces and ** markers, since guidance is
    // compared here before its markup is rendered.
    const char* ja;
    const char* en;
    // Must not be empty, or the row fails. It is not searched for the forbidden words, so it may
    // speak of macOS or a Mac.
    const char* why;
};

// The table is built on the first call and then shared, and the returned reference stays valid
// until the program ends. Building it calls none of the text functions. The two reconnect log rows
// each run the whole procedure afresh and pick one line, index 0 or 1, from their own log.
const std::vector<Changed>& changedTexts() {
    static const std::vector<Changed> table{
        {"window: address label", [] { return ui::addressLabel(); }, "この Mac の接続先:", "This Mac's address:",
         "このコンピューターの接続先:", "This computer's address:",
         "the receiver runs on whatever computer runs Pro Tools, here a Linux one"},
        {"window: reconnect tooltip, backend ready", [] { return ui::reconnectTooltip(WindowAccess::ready); },
         "PT のペリフェラル画面を自動で開閉し、MIDI ポートを掴み直させます（設定は変更しません。初回はアクセシビリティ許可が必要）",
         "Automatically opens and closes Pro Tools' Peripherals dialog so PT re-grabs the MIDI ports (no settings are "
         "changed; Accessibility permission required on first use)",
         "PT のペリフェラル画面を自動で開閉し、MIDI ポートを掴み直させます（設定は変更しません）",
         "Automatically opens and closes Pro Tools' Peripherals dialog so PT re-grabs the MIDI ports (no settings are "
         "changed)",
         "a backend that needs no permission: there is nothing to allow first"},
        {"window and menu: reconnect tooltip, no backend", [] { return ui::reconnectTooltip(WindowAccess::none); },
         "", "",
         "この環境には PT のウィンドウを操作する手段がないため使えません。PT の 設定 ▸ ペリフェラル を開いて OK で閉じてください",
         "Not available: this system has no way to reach Pro Tools' windows. Open Setup ▸ Peripherals in PT and close "
         "it with OK instead",
         "the button is disabled where no backend reaches Pro Tools' windows; the tooltip says why and what to do"},
        {"window: guidance, backend ready", [] { return ui::guidance(WindowAccess::ready); },
         "Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます（初回はアクセシビリティ許可が必要）。"
         "手動の場合は PT の **設定 ▸ ペリフェラル** を開いて OK で閉じるだけでも復帰します。",
         "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection automatically "
         "(Accessibility permission required on first use). Manually, opening **Setup ▸ Peripherals** in PT and "
         "closing it with OK also restores it.",
         "Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます。"
         "手動の場合は PT の **設定 ▸ ペリフェラル** を開いて OK で閉じるだけでも復帰します。",
         "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection automatically. "
         "Manually, opening **Setup ▸ Peripherals** in PT and closing it with OK also restores it.",
         "no permission to ask for; the ** spans are drawn bold, not shown"},
        {"window: guidance, no backend", [] { return ui::guidance(WindowAccess::none); },
         "Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます（初回はアクセシビリティ許可が必要）。"
         "手動の場合は PT の **設定 ▸ ペリフェラル** を開いて OK で閉じるだけでも復帰します。",
         "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection automatically "
         "(Accessibility permission required on first use). Manually, opening **Setup ▸ Peripherals** in PT and "
         "closing it with OK also restores it.",
         "Pro Tools と繋がっていません。PT の **設定 ▸ ペリフェラル** を開いて OK で閉じると復帰します。",
         "Not connected to Pro Tools. Opening **Setup ▸ Peripherals** in PT and closing it with OK restores the "
         "connection.",
         "the button cannot act here, so the banner tells the manual way only"},
        {"log: reconnect without a backend, line 1", [] { return lineOf(reconnectLinesWithoutBackend(), 0); },
         "⚠️ この機能には「アクセシビリティ」権限が必要です", "⚠️ This feature requires Accessibility permission",
         "✗ この環境には PT のウィンドウを操作する手段がないため、自動で再接続できません",
         "✗ This system has no way to reach Pro Tools' windows, so it cannot reconnect automatically",
         "no permission would help: the three permission lines point at macOS System Settings"},
        {"log: reconnect without a backend, line 2", [] { return lineOf(reconnectLinesWithoutBackend(), 1); },
         "   （PT のペリフェラル画面を代わりに開閉して、MIDI ポートを掴み直させるため）",
         "   (it opens and closes PT's Peripherals dialog for you so PT re-grabs the MIDI ports)",
         "   PT の 設定 ▸ ペリフェラル を開いて OK で閉じてください",
         "   Open Setup ▸ Peripherals in PT and close it with OK instead", "the manual way instead of the permission"},
        {"log: advertising off", [] { return bonjourOffLine(); }, "⚠️ Bonjour 広告なし（KRV_NO_BONJOUR 実験モード）",
         "⚠️ Bonjour advertising off (KRV_NO_BONJOUR experimental mode)",
         "⚠️ Bonjour 広告なし（KRV_NO_BONJOUR が設定されています）", "⚠️ Bonjour advertising off (KRV_NO_BONJOUR is set)",
         "the variable is a setting to unset, not the name of a mode"},
        {"log: UDP port taken",
         [] { return udpFailedLine(Error{"UDPServer", EADDRINUSE, "bind: Address already in use"}, 52700); },
         "✗ UDP 失敗: bind: Address already in use", "✗ UDP failed: bind: Address already in use",
         "✗ UDP 失敗: bind: Address already in use（ポート 52700）— 別のレシーバーが動いているかもしれません。ポートが空くまで待ち、"
         "それまで MIDI ポートも作りません",
         "✗ UDP failed: bind: Address already in use (port 52700) — another receiver may be running; waiting for "
         "the port to be free, and creating no MIDI ports until then",
         "names the port, and says the receiver waits for it instead of running half-started"},
        {"log: UDP failed otherwise",
         [] { return udpFailedLine(Error{"UDPServer", EACCES, "bind: Permission denied"}, 80); },
         "✗ UDP 失敗: bind: Permission denied", "✗ UDP failed: bind: Permission denied",
         "✗ UDP 失敗: bind: Permission denied（ポート 80）", "✗ UDP failed: bind: Permission denied (port 80)",
         "names the port the user asked for"},
        {"log: unusable KRV_PORT", [] { return portRejectedLine("5x", 52700); }, "", "",
         "⚠ KRV_PORT=\"5x\" はポート番号（0〜65535）ではありません。52700 を使います",
         "⚠ KRV_PORT=\"5x\" is not a port number (0-65535); using 52700",
         "an unusable value is reported once instead of the default being used silently"},
        {"log: advertised name taken", [] { return bonjourRenamedLine("Studio", "Studio #2"); }, "", "",
         "⚠ Bonjour 名前が重複: Studio → Studio #2", "⚠ Bonjour name in use: Studio → Studio #2",
         "Avahi leaves a name collision to the publisher, which renames the service and says so"},
        {"log: advertising failed, daemon missing",
         [] { return bonjourFailedLine("Daemon not running", DNSSDRecovery::whenDaemonRuns); }, "", "",
         "✗ Bonjour 失敗: Daemon not running（avahi-daemon が動きしだい再び広告します）",
         "✗ Bonjour failed: Daemon not running (advertising again as soon as avahi-daemon runs)",
         "on Linux the advertisement depends on avahi-daemon, which may be missing or start late"},
        {"log: headless start without a display",
         [] {
             // The lookup finds no variable at all, so DISPLAY and WAYLAND_DISPLAY both count as
             // unset. With a default command line and a build that has the UI, the absent display
             // is the reason left for the line to name.
             return headlessLine(CommandLine{}, [](const std::string&) { return std::optional<std::string>(); },
                                 UiBuild::present);
         },
         "", "", "ウィンドウなしで動作します（ディスプレイがありません: DISPLAY も WAYLAND_DISPLAY も未設定）",
         "Running headless (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)",
         "a Linux receiver may start without a display; it says so once instead of staying silent"},
        {"log: no system tray", [] { return ui::noTrayLine(); }, "", "",
         "⚠ このデスクトップにはシステムトレイがないため、アイコンの代わりにウィンドウを開いています",
         "⚠ No system tray on this desktop: the window stays open instead of a tray icon",
         "not every Linux desktop has a tray; the menu-bar extra always exists on a Mac"},
    };
    return table;
}

TEST(PlatformTexts, EveryChangedTextIsListedWithItsReasonAndDiffersFromTheOriginal) {
    for (const Changed& c : changedTexts()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shown(), bi(c.ja, c.en));
        EXPECT_STRNE(c.why, "");
        // Where an original exists, both languages must differ from it: a row whose Japanese
        // changed but whose English did not fails here.
        if (*c.originalEn != '\0') {
            EXPECT_STRNE(c.ja, c.originalJa);
            EXPECT_STRNE(c.en, c.originalEn);
        }
        // Both wordings are searched straight from the row, whatever bi returned above. The search
        // is case-sensitive and matches parts of words: "Machine" would fail on "Mac", while
        // "macOS" would pass.
        for (const char* text : {c.ja, c.en}) {
            const std::string s = text;
            EXPECT_EQ(s.find("Mac"), std::string::npos) << s;
            EXPECT_EQ(s.find("Accessibility"), std::string::npos) << s;
            EXPECT_EQ(s.find("アクセシビリティ"), std::string::npos) << s;
            EXPECT_EQ(s.find("System Settings"), std::string::npos) << s;
            EXPECT_EQ(s.find("experimental mode"), std::string::npos) << s;
        }
    }
}

// Every text the window and the menu can show on this platform, as shown (rich texts rendered).
std::vector<std::string> linuxUiTexts() {
    // This list is kept by hand, so a text is checked only once it is added here. Functions that
    // take a state are called with sample values, such as menuProToolsLine with (false, 0) and
    // (true, 12), because each state can have words of its own.
    std::vector<std::string> texts{ui::windowTitle(),
                                   ui::menuProToolsLine(false, 0),
                                   ui::menuProToolsLine(true, 12),
                                   ui::menuPhoneLine(false, ""),
                                   ui::showWindow(),
                                   ui::reconnectToPT(),
                                   ui::launchAtLogin(),
                                   ui::quit(),
                                   ui::proToolsTitle(),
                                   ui::proToolsDetail(false, 0),
                                   ui::proToolsDetail(true, 3),
                                   ui::phoneTitle(),
                                   ui::phoneDetail(false, ""),
                                   ui::addressLabel(),
                                   ui::testTooltip(),
                                   ui::bankLabel(),
                                   ui::activityHeading(),
                                   ui::noTrayLine()};
    for (int port = 0; port < 4; ++port) texts.push_back(ui::bankTooltip(port));
    for (WindowAccess access : {WindowAccess::none, WindowAccess::ready}) {
        texts.push_back(ui::reconnectTooltip(access));
        // Guidance is rendered first because its ** markers are meant to become bold tags; the raw
        // text would fail the search for an asterisk. The tooltips go in as they are, so a marker
        // in one of them is caught.
        texts.push_back(ui::boldMarkupToHtml(ui::guidance(access)));
    }
    return texts;
}

// Works on what the functions return, so it also covers texts without a row in the table, such as
// the window title. A single asterisk is enough to fail, which catches an unclosed marker too,
// since boldMarkupToHtml leaves that as written.
TEST(PlatformTexts, NothingShownNamesTheMacTheMacPermissionOrShowsMarkdown) {
    for (const std::string& text : linuxUiTexts()) {
        EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
        EXPECT_EQ(text.find("Accessibility"), std::string::npos) << text;
        EXPECT_EQ(text.find("アクセシビリティ"), std::string::npos) << text;
        EXPECT_EQ(text.find('*'), std::string::npos) << text;
    }
}

TEST(PlatformTexts, BoldMarkersBecomeBoldAndEverythingElseIsEscaped) {
    struct Case {
        const char* what;
        const char* marked;
        const char* html;
    };
    // Markers pair up from left to right. In "**a** **b" the first two make a span, and the third,
    // having no partner, is kept as typed. Four asterisks are an opening marker followed at once
    // by a closing one, hence the empty span. Angle brackets, ampersands and double quotes are
    // escaped inside and outside spans, so the only tags in the result come from markers, and
    // input that spells out a bold tag stays visible text.
    const std::vector<Case> cases{
        {"plain", "Setup", "Setup"},
        {"one span", "open **Setup ▸ Peripherals** in PT", "open <b>Setup ▸ Peripherals</b> in PT"},
        {"two spans", "**a** and **b**", "<b>a</b> and <b>b</b>"},
        {"markup characters are text", "a <b> & \"c\"", "a &lt;b&gt; &amp; &quot;c&quot;"},
        {"inside a span too", "**<i>**", "<b>&lt;i&gt;</b>"},
        {"an unclosed marker stays as written", "2 ** 3", "2 ** 3"},
        {"a third marker without a partner", "**a** **b", "<b>a</b> **b"},
        {"a single asterisk", "a * b", "a * b"},
        {"empty span", "****", "<b></b>"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::boldMarkupToHtml(c.marked), c.html) << c.what;
}

}  // namespace
}  // namespace krv
