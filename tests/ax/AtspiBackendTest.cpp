// The window readers against both backends: the in-memory tree itself, and the same tree shown as Qt
// widgets and read back over the desktop's accessibility bus (AT-SPI). Runs under a display and a
// session bus (see tests/ax/CMakeLists.txt); this process is the "Pro Tools" the readers look for.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopWindows.h"
#include "ax/AtspiAccessibility.h"
#include "ax/AXTree.h"
#include "ax/PTMixComments.h"
#include "ax/PTReconnector.h"
#include "ax/PTTrackList.h"
#include "ax/ProToolsWindowsBuilder.h"
#include "ax/Sleeper.h"
#include "runtime/Language.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using Row = ProToolsWindowsBuilder::TrackRow;
using Strip = ProToolsWindowsBuilder::MixStrip;

// Runs `work` on another thread while this (Qt's) thread keeps answering the bus.
template <class Work>
auto whilePumping(Work work, std::chrono::seconds limit = 20s) {
    // launch::async forces a real thread. A deferred task would never report ready and would run
    // in get() on this thread, which then could not answer the bus.
    auto future = std::async(std::launch::async, std::move(work));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        // Handles pending events for up to 10 ms; the short sleep after it keeps the loop from
        // spinning when there are none.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    // Passing the limit only records a failure. get() still waits for the work to end, since it
    // refers to the caller's locals and cannot be left running.
    EXPECT_EQ(future.wait_for(0ms), std::future_status::ready) << "the read did not end within its bound";
    return future.get();
}

enum class Backend { inMemory, atspi };

// gtest calls this to show the parameter in its messages, where the hyphen is fine.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::inMemory ? "in-memory" : "AT-SPI"); }

// Becomes part of the test name, in which gtest allows only letters, digits and underscores, hence
// "AtSpi" without the hyphen.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::inMemory ? "InMemory" : "AtSpi";
}

// Lets Qt's thread act on what a read did (a bus press clicks a button a moment later).
template <class Done>
bool pumpUntil(Done done, std::chrono::seconds limit = 5s) {
    // A condition that already holds returns without pumping. It is asked once more at the end, so
    // a change made in the last round still counts.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// One Pro Tools-shaped tree, read either directly or through its windows on the bus.
class ReadersOnBothBackends : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // The in-memory runs leave windows and bus null, and readerSide() takes a null windows as
        // the sign to hand out the tree itself.
        if (GetParam() == Backend::atspi) {
            windows = std::make_unique<ptsim::DesktopWindows>(treeOwner, ProToolsWindowsBuilder::defaultProcessID);
            bus = makeAtspiAccessibility();
        }
    }
    void TearDown() override {
        // The widgets go while the tree they show still exists, and Qt then handles its pending
        // events before the next test opens windows of its own.
        windows.reset();
        QCoreApplication::processEvents();
    }

    // What the readers are handed; for AT-SPI the widgets are brought up to date first.
    Accessibility& readerSide() {
        if (!windows) return tree;
        windows->refresh();
        QCoreApplication::processEvents();
        return *bus;
    }

    // Declaration order matters: tree and pt bind to this object, so it comes first, and members
    // are destroyed in reverse, so it goes last.
    std::shared_ptr<AXTree> treeOwner = std::make_shared<AXTree>();  // the widgets share it
    AXTree& tree = *treeOwner;
    ProToolsWindowsBuilder pt{tree};
    std::unique_ptr<ptsim::DesktopWindows> windows;
    std::shared_ptr<Accessibility> bus;
};

TEST_P(ReadersOnBothBackends, TrackListNamesAndTheFirstSelectedRow) {
    pt.addMixWindow("Song 1", {});
    // The prefix goes up to and including the stop, whether or not it is a number: "Vox . Lead"
    // gives "Lead". The full-width stop in the last row counts as well. Two rows are selected, and
    // the expected index is that of the first, 1, counted from 0.
    pt.addEditWindow("Song 1", {{"1. Kick"}, {"12. Snare", true}, {"Vox . Lead", true}, {"4。 ボーカル"}});
    Accessibility& ax = readerSide();
    auto snapshot = whilePumping([&] { return PTTrackList::read(ax); });
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->names, (std::vector<std::string>{"Kick", "Snare", "Lead", "ボーカル"}));
    EXPECT_EQ(snapshot->selectedIndex, 1);
}

TEST_P(ReadersOnBothBackends, NoTrackListWithoutTheEditWindow) {
    pt.addMixWindow("Song 1", {{"Kick", "close mic"}});
    Accessibility& ax = readerSide();
    // A missing Edit window gives no snapshot at all, which differs from a snapshot without names.
    EXPECT_EQ(whilePumping([&] { return PTTrackList::read(ax); }), std::nullopt);
}

TEST_P(ReadersOnBothBackends, MixCommentsOfKnownStripsOnly) {
    // The known names act as a filter: "Guest" is left out of the result. A known strip whose
    // comment cannot be read stays in with an empty text. When no strip is known the result is
    // absent, not an empty map.
    struct Case {
        const char* title;
        std::vector<Strip> strips;
        std::vector<std::string> known;
        std::optional<PTMixComments::Comments> expected;
    };
    const std::vector<Case> cases = {
        {"English window, an unknown strip and an unreadable comment",
         {{"Kick", "close mic"}, {"Snare", std::nullopt}, {"Guest", "x"}},
         {"Kick", "Snare"},
         PTMixComments::Comments{{"Kick", "close mic"}, {"Snare", ""}}},
        {"Japanese comment text", {{"Vox", "ダブル"}}, {"Vox"}, PTMixComments::Comments{{"Vox", "ダブル"}}},
        {"no strip recognised", {{"Guest", "x"}}, {"Kick"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        AXElement mix = pt.addMixWindow("Song 1", c.strips);
        Accessibility& ax = readerSide();
        EXPECT_EQ(whilePumping([&] { return PTMixComments::read(ax, c.known); }), c.expected);
        // Closed before the next case, so a read never meets the strips of an earlier one.
        pt.closeWindow(mix);
    }
}

TEST_P(ReadersOnBothBackends, AnEditWindowAloneHasNoComments) {
    pt.addEditWindow("Song 1", {{"1. Kick"}});
    Accessibility& ax = readerSide();
    EXPECT_EQ(whilePumping([&] { return PTMixComments::read(ax, {"Kick"}); }), std::nullopt);
}

TEST_P(ReadersOnBothBackends, ReconnectorDismissesHUIWarningsThenConfirmsPeripherals) {
    pt.addEditWindow("Song 1", {{"1. Kick"}});
    pt.addMenuBar();
    // Two warnings are open at the start, and the run still has to reach the Peripherals dialog.
    pt.addHUIDialog();
    pt.addHUIDialog();
    Accessibility& ax = readerSide();
    ThreadSleeper sleeper;
    // The run takes its pauses from the sleeper, so it gets 30 s instead of the default 20 s.
    const std::string line = whilePumping([&] { return PTReconnector::run(ax, sleeper); }, 30s);
    EXPECT_EQ(line, isJa() ? "✓ ペリフェラル画面を開閉しました（PT が MIDI ポートを掴み直します）"
                         : "✓ Opened and closed the Peripherals dialog (PT will re-grab the MIDI ports)");
    // Over the bus the last click may land after run() has returned. Waiting for the confirmation
    // first lets the two checks below see the finished state.
    EXPECT_TRUE(pumpUntil([&] { return pt.peripheralsConfirmations() == 1; }));
    EXPECT_EQ(pt.selectedPeripheralsTab(), "MIDI Controllers");
    EXPECT_FALSE(pt.peripheralsDialog().has_value());
}

TEST_P(ReadersOnBothBackends, ReconnectorReportsAMissingMenuItem) {
    pt.addEditWindow("Song 1", {{"1. Kick"}});
    // No menu bar was added, so there is no item to find; the run has to report that as its line
    // and confirm nothing.
    Accessibility& ax = readerSide();
    ThreadSleeper sleeper;
    const std::string line = whilePumping([&] { return PTReconnector::run(ax, sleeper); }, 30s);
    EXPECT_EQ(line, isJa() ? "✗ メニューの「ペリフェラル」が見つかりません（PT のメニュー構成が想定外）"
                         : "✗ \"Peripherals\" menu item not found (unexpected PT menu layout)");
    EXPECT_EQ(pt.peripheralsConfirmations(), 0);
}

// Runs every test above once per backend, with names such as
// Backends/ReadersOnBothBackends.NoTrackListWithoutTheEditWindow/AtSpi.
INSTANTIATE_TEST_SUITE_P(Backends, ReadersOnBothBackends, ::testing::Values(Backend::inMemory, Backend::atspi),
                         backendName);

// ---- What only a bus can do ----------------------------------------------------------------

class AtspiFaults : public ::testing::Test {
protected:
    std::shared_ptr<AXTree> tree = std::make_shared<AXTree>();
    ProToolsWindowsBuilder pt{*tree};
    // Left empty here: each test shapes the tree first and then creates the windows from it.
    std::unique_ptr<ptsim::DesktopWindows> windows;
    std::shared_ptr<Accessibility> bus = makeAtspiAccessibility();
};

TEST_F(AtspiFaults, AWindowClosedMidReadEndsTheReadWithoutAHang) {
    std::vector<Strip> strips;
    for (int i = 0; i < 130; ++i) strips.push_back({"Track " + std::to_string(i + 1), "comment " + std::to_string(i)});
    std::vector<std::string> known;
    for (const Strip& strip : strips) known.push_back(strip.name);
    AXElement mix = pt.addMixWindow("Song 1", strips);
    windows = std::make_unique<ptsim::DesktopWindows>(tree, ProToolsWindowsBuilder::defaultProcessID);
    QCoreApplication::processEvents();
    // The window goes while the walk is under way: the widgets are deleted between two bus calls.
    std::thread closer([&] {
        std::this_thread::sleep_for(150ms);
        pt.closeWindow(mix);
    });
    const auto started = std::chrono::steady_clock::now();
    auto comments = whilePumping([&] { return PTMixComments::read(*bus, known); });
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Whatever was read before the window went is kept; nothing else is made up. A strip whose name
    // was read just before its widgets went has a text field that can no longer be read, which
    // counts as an empty comment, as for any unreadable field.
    if (comments) {
        EXPECT_LT(comments->size(), strips.size());
        for (const auto& [name, comment] : *comments) {
            if (comment.empty()) continue;
            EXPECT_EQ(comment, "comment " + std::to_string(std::stoi(name.substr(6)) - 1)) << name;
        }
    }
}

TEST_F(AtspiFaults, AnApplicationThatStopsAnsweringCostsOneTimeOutNotOnePerElement) {
    std::vector<Strip> strips;
    for (int i = 0; i < 40; ++i) strips.push_back({"Track " + std::to_string(i + 1), "c"});
    pt.addMixWindow("Song 1", strips);
    windows = std::make_unique<ptsim::DesktopWindows>(tree, ProToolsWindowsBuilder::defaultProcessID);
    QCoreApplication::processEvents();
    // Shows that the bus finds the application while this thread still answers, so the empty
    // result below comes from the silence and not from a missing application.
    ASSERT_FALSE(whilePumping([&] { return bus->runningApplications("com.avid.ProTools"); }).empty());
    // This thread stops answering the bus while the read runs.
    auto read = std::async(std::launch::async, [&] {
        // Lets the main thread reach its long sleep first. The clock starts after this pause, so
        // the pause is not part of the measured time.
        std::this_thread::sleep_for(100ms);
        const auto started = std::chrono::steady_clock::now();
        auto comments = PTMixComments::read(*bus, {"Track 1"});
        return std::make_pair(comments, std::chrono::steady_clock::now() - started);
    });
    // No events are handled during this sleep. It outlasts the 100 ms delay plus the 5 s bound, so
    // a read within the bound has ended before the thread answers again.
    std::this_thread::sleep_for(6s);
    // Pumps again while collecting the result, in case the read is still waiting on the bus.
    auto [comments, took] = whilePumping([&] { return read.get(); });
    EXPECT_EQ(comments, std::nullopt);
    // The limit covers the whole read; a time-out for each element of the 40 strips would add up
    // far beyond it.
    EXPECT_LT(took, 5s) << "every call waited out its own time-out";
}

}  // namespace
}  // namespace krv

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    krv::ptsim::DesktopWindows::installAccessibleRoles();
    // Qt looks at this while the application object starts up, so it has to be set before
    // QApplication is created.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Pro Tools");
    // Tests close their windows while others are still to run, and by default closing the last one
    // would ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // exec() is never called: the tests run on Qt's thread, and events are handled only where they
    // pump them.
    return RUN_ALL_TESTS();
}
