/*
 * Drives the reconnect procedure through its whole path on fake parts. A request sets the busy
 * flag, announces and logs at once, then queues a background job that opens and closes the
 * Peripherals dialog. The job's outcome is logged on the main runner, where a delayed check reads
 * the HUI link, logs the result and clears the flag. Time passes only when a test runs or advances
 * a runner, so each stage can be examined separately. The tests also cover requests that end early
 * and an owner destroyed midway.
 */
#include "ax/ReconnectProcedure.h"

#include <gtest/gtest.h>

#include "AXTestSupport.h"
#include "ax/AXTree.h"
#include "ax/ProToolsWindowsBuilder.h"
#include "runtime/Language.h"

namespace krv {
namespace {

using testing::ManualRunner;
using testing::RecordingSleeper;

// The owner's side of the procedure: its busy flag, the HUI link and what it logged and announced.
struct FakeOwner {
    bool reconnecting = false;
    // Set only by the tests; the procedure just reads it through its hook.
    bool huiConnected = false;
    std::vector<std::string> log;
    // One entry per call, holding the requested count: {3} is a single call asking for three, not
    // three calls.
    std::vector<int> announcements;
};

const std::string opening = bi("→ PT のペリフェラル画面を開閉して、ポートを掴み直させます…",
                               "→ Opening and closing PT's Peripherals dialog so it re-grabs the ports…");
const std::string reopened = bi("✓ ペリフェラル画面を開閉しました（PT が MIDI ポートを掴み直します）",
                                "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)");
const std::string restored = bi("✓ HUI 復帰を確認しました（ping 再開）", "✓ HUI connection restored (ping resumed)");
const std::vector<std::string> stillDown = {
    bi("✗ まだ繋がりません。PT の 設定▸ペリフェラル▸MIDIコントローラー で",
       "✗ Still not connected. In PT's Setup ▸ Peripherals ▸ MIDI Controllers,"),
    bi("   タイプ=HUI / 送信先・受信元=Korvane を確認してください",
       "   check Type = HUI and Send To / Receive From = Korvane"),
};

// A platform with no window-access service, counting permission prompts. It claims trust, so a
// procedure that asked only for trust would go on and press nothing.
class NoWindowAccess final : public Accessibility {
public:
    bool canAct() const override { return false; }
    bool isProcessTrusted() const override { return true; }
    void promptForPermission() override { ++prompts; }
    std::vector<ProcessID> runningApplications(std::string_view) const override { return {}; }
    AXElement applicationElement(ProcessID) const override { return {}; }
    AXResult copyAttributeValue(const AXElement&, std::string_view) const override { return AXError::invalidElement; }
    void press(const AXElement&) override {}
    int prompts = 0;
};

// Takes the first list by value, so appending leaves the caller's list and the shared stillDown
// untouched.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReconnectProcedure : public ::testing::Test {
protected:
    ReconnectProcedure() {
        pt.addMenuBar();
        context.ax = tree;
        context.sleeper = sleeper;
        context.mainRunner = &mainRunner;
        context.backgroundRunner = &background;
        // The context must not share ownership here: the tests expect the owner to expire on reset
        // while the context still exists.
        context.owner = owner;
        // The hooks capture a raw pointer because a shared one would keep the owner alive. They
        // may therefore run only while the owner exists.
        FakeOwner* o = owner.get();
        context.hooks.log = [o](const std::string& line) { o->log.push_back(line); };
        context.hooks.announcePresence = [o](int times) { o->announcements.push_back(times); };
        context.hooks.huiConnected = [o] { return o->huiConnected; };
        context.hooks.reconnecting = [o] { return o->reconnecting; };
        context.hooks.setReconnecting = [o](bool value) { o->reconnecting = value; };
    }

    // Runs the background job and the main-thread work it posts, but not the delayed check.
    void runJob() {
        // Background first: the job posts its result to the main runner, which would otherwise
        // have nothing to run yet.
        background.runReady();
        mainRunner.runReady();
    }

    // Declared before pt, which binds to *tree when it is constructed.
    std::shared_ptr<AXTree> tree = std::make_shared<AXTree>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    ProToolsWindowsBuilder pt{*tree};
    ManualRunner mainRunner;
    ManualRunner background;
    std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
    PTReconnector::ReconnectContext context;
};

TEST_F(ReconnectProcedure, ReopensTheDialogAndConfirmsThePingThreeSecondsLater) {
    // The link comes up only when the dialog is confirmed. Were it up beforehand, the request
    // would stop at "already connected".
    pt.setOnPeripheralsConfirmed([this] { owner->huiConnected = true; });
    PTReconnector::reconnect(context);
    // No runner has turned yet, so the flag, the announcement and the opening line come from the
    // call itself.
    EXPECT_TRUE(owner->reconnecting);
    EXPECT_EQ(owner->announcements, (std::vector<int>{3}));
    EXPECT_EQ(owner->log, (std::vector<std::string>{opening}));

    runJob();
    EXPECT_EQ(owner->log, (std::vector<std::string>{opening, reopened}));
    EXPECT_EQ(mainRunner.pendingDelays(), (std::vector<Seconds>{PTReconnector::resultCheckDelay}));
    // At 2.9 s the flag must still be set; the further 0.1 s reaches 3.0 s and lets the check run.
    mainRunner.advance(2.9);
    EXPECT_TRUE(owner->reconnecting);
    mainRunner.advance(0.1);
    EXPECT_EQ(owner->log, (std::vector<std::string>{opening, reopened, restored}));
    EXPECT_FALSE(owner->reconnecting);
}

TEST_F(ReconnectProcedure, ProToolsNotRunningEndsWithTheStillDownLines) {
    tree->removeApplication(ProToolsWindowsBuilder::defaultProcessID);
    PTReconnector::reconnect(context);
    runJob();
    // The check runs even though the job failed. It is what clears the flag, without which later
    // presses would stay ignored.
    mainRunner.advance(PTReconnector::resultCheckDelay);
    EXPECT_EQ(owner->log,
              concat({opening, bi("✗ Pro Tools が起動していません", "✗ Pro Tools is not running")}, stillDown));
    EXPECT_FALSE(owner->reconnecting);
}

TEST_F(ReconnectProcedure, ASecondPressWhileReconnectingIsIgnored) {
    PTReconnector::reconnect(context);
    PTReconnector::reconnect(context);
    EXPECT_EQ(background.pendingCount(), 1u);
    runJob();
    PTReconnector::reconnect(context);  // still within the three seconds
    EXPECT_EQ(background.pendingCount(), 0u);
    EXPECT_EQ(owner->announcements, (std::vector<int>{3}));
    EXPECT_EQ(pt.peripheralsConfirmations(), 1);

    mainRunner.advance(PTReconnector::resultCheckDelay);
    // Nothing sets huiConnected in this test, so the check ends with the still-down lines although
    // the dialog was reopened.
    EXPECT_EQ(owner->log, concat({opening, reopened}, stillDown));
    PTReconnector::reconnect(context);  // free again once the check has run
    EXPECT_EQ(background.pendingCount(), 1u);
}

TEST_F(ReconnectProcedure, RequestsThatOnlyLog) {
    struct Case {
        const char* what;
        bool connected;
        bool trusted;
        std::vector<std::string> log;
        int prompts;
        bool canAct = true;
    };
    // The last two rows both lack a usable backend and differ in the link: an existing connection
    // is reported before the backend matters.
    const Case cases[] = {
        {"already connected", true, true, {bi("既に Pro Tools と接続中です", "Already connected to Pro Tools")}, 0},
        {"not trusted",
         false,
         false,
         {bi("⚠️ この機能には「アクセシビリティ」権限が必要です",
             "⚠️ This feature requires Accessibility permission"),
          bi("   （PT のペリフェラル画面を代わりに開閉して、MIDI ポートを掴み直させるため）",
             "   (it opens and closes PT's Peripherals dialog for you so PT re-grabs the MIDI ports)"),
          bi("   システム設定 ▸ プライバシーとセキュリティ ▸ アクセシビリティ で許可 → もう一度押してください",
             "   Allow it in System Settings ▸ Privacy & Security ▸ Accessibility, then press the button again")},
         1},
        {"no backend that can act: the manual way, no permission talk",
         false,
         true,
         {bi("✗ この環境には PT のウィンドウを操作する手段がないため、自動で再接続できません",
             "✗ This system has no way to reach Pro Tools' windows, so it cannot reconnect automatically"),
          bi("   PT の 設定 ▸ ペリフェラル を開いて OK で閉じてください",
             "   Open Setup ▸ Peripherals in PT and close it with OK instead")},
         0,
         false},
        {"no backend, but Pro Tools drives the surfaces anyway",
         true,
         true,
         {bi("既に Pro Tools と接続中です", "Already connected to Pro Tools")},
         0,
         false},
    };
    auto none = std::make_shared<NoWindowAccess>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the log needs clearing between rows, as each one must leave the flag, announcements
        // and queues untouched.
        owner->log.clear();
        owner->huiConnected = c.connected;
        tree->setTrusted(c.trusted);
        // The explicit conversion gives both branches a common type; pointers to two unrelated
        // derived classes have none.
        context.ax = c.canAct ? std::shared_ptr<Accessibility>(tree) : none;
        // The counters run on across rows, so the difference is compared. The untrusted row goes
        // from 0 to 1, and the next starts at 1 and must add 0.
        const int promptsBefore = tree->permissionPrompts() + none->prompts;
        PTReconnector::reconnect(context);
        EXPECT_EQ(owner->log, c.log);
        EXPECT_EQ(tree->permissionPrompts() + none->prompts - promptsBefore, c.prompts);
        EXPECT_TRUE(tree->pressed().empty());
        EXPECT_FALSE(owner->reconnecting);
        EXPECT_TRUE(owner->announcements.empty());
        EXPECT_EQ(background.pendingCount(), 0u);
        EXPECT_EQ(mainRunner.pendingCount(), 0u);
    }
}

TEST_F(ReconnectProcedure, NothingRunsOnceTheOwnerIsGone) {
    PTReconnector::reconnect(context);
    std::weak_ptr<FakeOwner> watch = owner;
    // Dropped while the job is still queued, so the job must notice this before it presses
    // anything.
    owner.reset();
    ASSERT_TRUE(watch.expired());
    background.runReady();
    mainRunner.advance(PTReconnector::resultCheckDelay);
    EXPECT_TRUE(tree->pressed().empty());
}

TEST_F(ReconnectProcedure, AnOwnerGoneAfterTheWindowWorkGetsNoLines) {
    auto lines = std::make_shared<std::vector<std::string>>();  // outlives the owner
    // Both replaced hooks avoid the raw owner pointer, so a late call would show up in lines
    // instead of touching a destroyed object.
    context.hooks.log = [lines](const std::string& line) { lines->push_back(line); };
    context.hooks.setReconnecting = [](bool) {};
    PTReconnector::reconnect(context);
    // Only the background runner turns, leaving the job's result waiting on the main runner when
    // the owner goes. The single confirmation proves that the window work had finished; the log
    // must still end at the opening line.
    background.runReady();
    EXPECT_EQ(pt.peripheralsConfirmations(), 1);
    owner.reset();
    mainRunner.advance(PTReconnector::resultCheckDelay);
    EXPECT_EQ(*lines, (std::vector<std::string>{opening}));
}

}  // namespace
}  // namespace krv
