#include "app/UiTexts.h"

#include "runtime/Language.h"

namespace krv::ui {

std::string windowTitle() { return "Korvane — Receiver"; }

std::string menuProToolsLine(bool connected, int pings) {
    const std::string n = std::to_string(pings);
    return "Pro Tools: " + (connected ? bi("接続中 (ping " + n + ")", "Connected (ping " + n + ")") : bi("待機中", "Waiting"));
}

std::string menuPhoneLine(bool connected, const std::string& clientDesc) {
    return "iPhone / iPad: " + (connected ? clientDesc : bi("待機中", "Waiting"));
}

std::string showWindow() { return bi("ウィンドウを表示", "Show Window"); }
std::string reconnectToPT() { return bi("PT に再接続", "Reconnect to PT"); }
std::string launchAtLogin() { return bi("ログイン時に起動", "Launch at Login"); }
std::string quit() { return bi("終了", "Quit"); }

std::string proToolsTitle() { return "Pro Tools (HUI)"; }

std::string proToolsDetail(bool connected, int pings) {
    const std::string n = std::to_string(pings);
    return connected ? bi("接続中 · ping " + n, "Connected · ping " + n) : bi("待機中…", "Waiting…");
}

std::string phoneTitle() { return "iPhone / iPad"; }

std::string phoneDetail(bool connected, const std::string& clientDesc) {
    return connected ? clientDesc : bi("待機中…", "Waiting…");
}

std::string reconnectTooltip() {
    return bi("PT のペリフェラル画面を自動で開閉し、MIDI ポートを掴み直させます（設定は変更しません。初回はアクセシビリティ許可が必要）",
              "Automatically opens and closes Pro Tools' Peripherals dialog so PT re-grabs the MIDI ports (no settings "
              "are changed; Accessibility permission required on first use)");
}

std::string guidance() {
    return bi("Pro Tools と繋がっていません。「PT に再接続」ボタンで自動復旧できます（初回はアクセシビリティ許可が必要）。"
              "手動の場合は PT の **設定 ▸ ペリフェラル** を開いて OK で閉じるだけでも復帰します。",
              "Not connected to Pro Tools. The \"Reconnect to PT\" button can restore the connection automatically "
              "(Accessibility permission required on first use). Manually, opening **Setup ▸ Peripherals** in PT and "
              "closing it with OK also restores it.");
}

std::string addressLabel() { return bi("この Mac の接続先:", "This Mac's address:"); }

std::string addressText(const std::string& localIP, unsigned port) { return localIP + " : " + std::to_string(port); }

std::string stripName(const std::string& name) { return name.empty() ? "—" : name; }

std::string testTooltip() { return bi("テスト: トラック1をスイープ", "Test: sweep track 1"); }

std::string bankLabel() { return bi("バンク", "Bank"); }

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

}  // namespace krv::ui
