/*
 * Runs the reconnect as a chain of jobs: checks on the main runner, the dialog work in run on the
 * background runner, then the outcome and a delayed check back on the main one. Each job carries
 * its own copy of the context and looks at the weak owner before it goes on. The busy flag is set
 * before the first job and dropped at the end of the delayed check, so it covers the whole chain.
 */
#include "ax/ReconnectProcedure.h"

#include "ax/PTReconnector.h"
#include "runtime/Language.h"

namespace krv::PTReconnector {
namespace {

void logPermissionNeeded(const ReconnectHooks& hooks) {
    hooks.log(bi("⚠️ この機能には「アクセシビリティ」権限が必要です",
                 "⚠️ This feature requires Accessibility permission"));
    hooks.log(bi("   （PT のペリフェラル画面を代わりに開閉して、MIDI ポートを掴み直させるため）",
                 "   (it opens and closes PT's Peripherals dialog for you so PT re-grabs the MIDI ports)"));
    hooks.log(bi("   システム設定 ▸ プライバシーとセキュリティ ▸ アクセシビリティ で許可 → もう一度押してください",
                 "   Allow it in System Settings ▸ Privacy & Security ▸ Accessibility, then press the button again"));
}

// Without a window-access backend no permission would help: the user gets the manual way instead.
void logNoWindowAccess(const ReconnectHooks& hooks) {
    hooks.log(bi("✗ この環境には PT のウィンドウを操作する手段がないため、自動で再接続できません",
                 "✗ This system has no way to reach Pro Tools' windows, so it cannot reconnect automatically"));
    hooks.log(bi("   PT の 設定 ▸ ペリフェラル を開いて OK で閉じてください",
                 "   Open Setup ▸ Peripherals in PT and close it with OK instead"));
}

void checkResult(const ReconnectHooks& hooks) {
    if (hooks.huiConnected()) {
        hooks.log(bi("✓ HUI 復帰を確認しました（ping 再開）", "✓ HUI connection restored (ping resumed)"));
    } else {
        hooks.log(bi("✗ まだ繋がりません。PT の 設定▸ペリフェラル▸MIDIコントローラー で",
                     "✗ Still not connected. In PT's Setup ▸ Peripherals ▸ MIDI Controllers,"));
        hooks.log(bi("   タイプ=HUI / 送信先・受信元=Korvane を確認してください",
                     "   check Type = HUI and Send To / Receive From = Korvane"));
    }
    // Dropped whether or not HUI came back, so that the user can try again.
    hooks.setReconnecting(false);
}

// On the main runner: the outcome line, then the delayed check.
void reportOutcome(const ReconnectContext& context, const std::string& line) {
    context.hooks.log(line);
    context.mainRunner->postDelayed(resultCheckDelay, [context] {
        if (auto alive = context.owner.lock()) checkResult(context.hooks);
    });
}

}  // namespace

void reconnect(const ReconnectContext& context) {
    const ReconnectHooks& hooks = context.hooks;
    if (hooks.reconnecting()) return;
    if (hooks.huiConnected()) {
        hooks.log(bi("既に Pro Tools と接続中です", "Already connected to Pro Tools"));
        return;
    }
    if (!context.ax->canAct()) {
        logNoWindowAccess(hooks);
        return;
    }
    if (!context.ax->isProcessTrusted()) {
        logPermissionNeeded(hooks);
        context.ax->promptForPermission();
        return;
    }
    // Set before the job is posted, so a second press meanwhile stops at the reconnecting check
    // above.
    hooks.setReconnecting(true);
    hooks.log(bi("→ PT のペリフェラル画面を開閉して、ポートを掴み直させます…",
                 "→ Opening and closing PT's Peripherals dialog so it re-grabs the ports…"));
    hooks.announcePresence(presenceAnnouncements);
    context.backgroundRunner->post([context] {
        // Skips the work if the owner is already gone. The owner is not locked here, so it may go
        // away during run; the context's shared pointers keep ax and sleeper alive until then.
        if (context.owner.expired()) return;
        std::string line = run(*context.ax, *context.sleeper);
        context.mainRunner->post([context, line = std::move(line)] {
            // Locking keeps the owner alive while the hooks run.
            if (auto alive = context.owner.lock()) reportOutcome(context, line);
        });
    });
}

}  // namespace krv::PTReconnector
