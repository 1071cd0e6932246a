/*
 * Builds the UI's wording, mostly by handing a Japanese and an English version to bi. Texts that
 * depend on what can be done with Pro Tools' windows take a WindowAccess, which windowAccessOf
 * derives from the accessibility backend. Connection lines take plain values, so callers must ask
 * again after a change. Guidance texts carry ** markers that boldMarkupToHtml turns into tags,
 * while the other texts are returned without escaping.
 */
#include "app/UiTexts.h"

#include "ax/Accessibility.h"
#include "runtime/Language.h"

namespace krv::ui {

WindowAccess windowAccessOf(const Accessibility& ax) {
    // Ability is tested before permission: a backend that cannot act yields none whatever its
    // trust state, so the user is not told to grant a permission that would not help.
    if (!ax.canAct()) return WindowAccess::none;
    return ax.isProcessTrusted() ? WindowAccess::ready : WindowAccess::needsPermission;
}

// Scans once, with `open` telling whether the next marker starts or ends a span. For example, "a
// **b** < c" becomes "a <b>b</b> &lt; c", while "**x" has no partner and keeps both asterisks. A
// span opens only if a later marker exists, and the scan is bound to reach it, so the tags
// balance.
std::string boldMarkupToHtml(std::string_view marked) {
    std::string html;
    bool open = false;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        // compare clips at the end of the text, so a lone final asterisk is simply unequal and is
        // copied as a character.
        if (marked.compare(i, 2, "**") == 0) {
            // A closing marker must exist for an opening one to count.
            if (open || marked.find("**", i + 2) != std::string_view::npos) {
                html += open ? "</b>" : "<b>";
                open = !open;
                // Together with the loop's own increment this skips both asterisks; otherwise the
                // second could pair with a following one.
                ++i;
                continue;
            }
        }
        switch (marked[i]) {
            // Escaping works on input characters as they are appended, so the ampersand of an
            // entity already written is not escaped again.
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            default: html += marked[i];
        }
    }
    return html;
}

std::string windowTitle() { return "Korvane — Receiver"; }

std::string menuProToolsLine(bool connected, int pings) {
    const std::string n = std::to_string(pings);
    return "Pro Tools: " + (connected ? bi("接続中 (ping " + n + ")", "Connected (ping " + n + ")") : bi("待機中", "Waiting"));
}

std::string menuPhoneLine(bool connected, const std::string& clientDesc) {
    // The description comes back unchanged, ampersands included; StatusMenu doubles them before
    // showing this line in a menu.
    return "iPhone / iPad: " + (connected ? clientDesc : bi("待機中", "Waiting"));
}

std::string showWindow() { return bi("ウィンドウを表示", "Show Window"); }
std::string reconnectToPT() { return bi("PT に再接続", "Reconnect to PT"); }
std::string launchAtLogin() { return bi("ログイン時に起動", "Launch at Login"); }
std::string browserRemote() { return bi("ブラウザリモート", "Browser Remote"); }
std::string browserRemoteKeepAddress() {
    return bi("次回もこのアドレスを使う", "Keep this address next time");
}
std::string browserRemoteHint() {
    return bi("同じネットワークのスマートフォンやタブレットで、このアドレスを開くか QR コードを読み取ってください。",
              "On a phone or tablet on the same network, open this address or scan the code.");
}
std::string quit() { return bi("終了", "Quit"); }

std::string proToolsTitle() { return "Pro Tools (HUI)"; }

std::string proToolsDetail(bool connected, int pings) {
    const std::string n = std::to_string(pings);
    // The ping count appears only while connected; the waiting text drops it.
    return connected ? bi("接続中 · ping " + n, "Connected · ping " + n) : bi("待機中…", "Waiting…");
}

std::string phoneTitle() { return "iPhone / iPad"; }

std::string phoneDetail(bool connected, const std::string& clientDesc) {
    return connected ? clientDesc : bi("待機中…", "Waiting…");
}

// Only a backend that asks the user first gets the permission clause; without a backend the button is
// disabled and its tooltip says why and what to do instead.
std::string reconnectTooltip(WindowAccess access) {
    switch (access) {
        case WindowAccess::none:
            return bi("この環境には PT のウィンドウを操作する手段がないため使えません。PT の 設定 ▸ ペリフェラル を開いて OK で"
                      "閉じてください",
                      "Not available: this system has no way to reach Pro Tools' windows. Open Setup ▸ Peripherals in "
                      "PT and close it with OK instead");
        case WindowAccess::needsPermission:
            return bi("PT のペリフェラル画面を自動で開閉し、MIDI ポートを掴み直させます（設定は変更しません。初回はアクセシビリティ許可が必要）",
                      "Automatically opens and closes Pro Tools' Peripherals dialog so PT re-grabs the MIDI ports (no "
                      "settings are changed; Accessibility permission required on first use)");
        // Ready leaves the switch for the shared return below, which also gives an out-of-range
        // value a text instead of running off the end.
        case WindowAccess::ready: break;
    }
    return bi("PT のペリフェラル画面を自動で開閉し、MIDI ポートを掴み直させます（設定は変更しません）",
              "Automatically opens and closes Pro Tools' Peripherals dialog so PT re-grabs the MIDI ports (no settings "
              "are changed)");
}

// With no access the text gives only the manual way. The other two cases offer the button first,
// and needsPermission adds the permission clause. The bold markers must stay paired in both
// languages, or the asterisks show up on screen.
std::string guidance(WindowAccess access) {
    switch (access) {
        case WindowAccess::none:
            return bi("Pro Tools と繋がっていません。PT の **設定 ▸ ペリフェラル** を開いて OK で閉じると復帰します。",
                      "Not connected to Pro Tools. Opening **Setup ▸ Peripherals** in PT and closing it with OK "
                      "restores the connection.");
        case WindowAccess::needsPermission:
            return bi("Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます（初回はアクセシビリティ許可が必要）。"
                      "手動の場合は PT の **設定 ▸ ペリフェラル** を開いて OK で閉じるだけでも復帰します。",
                      "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection "
                      "automatically (Accessibility permission required on first use). Manually, opening **Setup ▸ "
                      "Peripherals** in PT and closing it with OK also restores it.");
        case WindowAccess::ready: break;
    }
    return bi("Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます。"
              "手動の場合は PT の **設定 ▸ ペリフェラル** を開いて OK で閉じるだけでも復帰します。",
              "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection automatically. "
              "Manually, opening **Setup ▸ Peripherals** in PT and closing it with OK also restores it.");
}

// The receiver runs on whatever computer runs Pro Tools, not only a Mac.
std::string addressLabel() { return bi("このコンピューターの接続先:", "This computer's address:"); }

std::string addressText(const std::string& localIP, unsigned port) { return localIP + " : " + std::to_string(port); }

// The dash is for display only: StripColumn compares and colors by the raw name, so an empty name
// stays distinguishable from a real one.
std::string stripName(const std::string& name) { return name.empty() ? "—" : name; }

std::string testTooltip() { return bi("テスト: トラック1をスイープ", "Test: sweep track 1"); }

std::string bankLabel() { return bi("バンク", "Bank"); }

// Ports 0 and 1 go back, 2 and 3 forward; even ports move one channel, odd ones a bank of eight.
// Port 3 is therefore forward by 8, and port 4 gets an empty string.
std::string bankTooltip(int port) {
    switch (port) {
        case 0: return bi("ch ←（1ch 戻る）", "Channel ← (back 1 channel)");
        case 1: return bi("バンク ←（8ch 戻る）", "Bank ← (back 8 channels)");
        case 2: return bi("ch →（1ch 進む）", "Channel → (forward 1 channel)");
        case 3: return bi("バンク →（8ch 進む）", "Bank → (forward 8 channels)");
        default: return {};
    }
}

std::string activityHeading() { return bi("アクティビティ", "Activity"); }

std::string noTrayLine() {
    return bi("⚠ このデスクトップにはシステムトレイがないため、アイコンの代わりにウィンドウを開いています",
              "⚠ No system tray on this desktop: the window stays open instead of a tray icon");
}

}  // namespace krv::ui
