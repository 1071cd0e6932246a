// The simulator's window tree as the receiver's own readers see it: the Track List and the Mix window
// follow the session through the control channel, and confirming the Peripherals dialog (in either
// language, behind HUI warnings) resumes pinging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Control.h"
#include "EventLog.h"
#include "Simulator.h"
#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"
#include "ax/PTMixComments.h"
#include "ax/PTReconnector.h"
#include "ax/PTTrackList.h"
#include "ax/Sleeper.h"

namespace krv::ptsim {
namespace {

// Lets the reconnector run through its pauses at once, so the tests do not spend real time on
// them.
class NoSleep final : public Sleeper {
public:
    void sleep(Seconds) override {}
};

// Kick, Snare (commented), Bass (hidden), Pad (selected).
Session smallSession() {
    // The tests address these tracks by position, counted from 0, and their expected lists depend
    // on this order and these flags.
    Session session;
    for (const char* name : {"Kick", "Snare", "Bass", "Pad"}) {
        Track t;
        t.name = name;
        t.scribble = normalizeScribble(name);
        session.tracks().push_back(t);
    }
    session.tracks()[1].comment = "close mic";
    session.tracks()[2].hidden = true;
    session.tracks()[3].select = true;
    return session;
}

// Each test builds its simulator with make() and reads it through tree(). The simulator is given a
// reference to the log, so it has to go first, both in TearDown() and in make(); the members are
// declared in the order that gives the same result on destruction.
class SimulatorWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // A JACK link that never opens: these tests only look at the windows.
        ::setenv("KRV_MIDI", "jack", 1);
        ::setenv("JACK_DEFAULT_SERVER", ("krv-no-server-" + std::to_string(::getpid())).c_str(), 1);
        // The process ID keeps test programs running in parallel from writing to one log.
        logPath = ::testing::TempDir() + "ptsim-windows-" + std::to_string(::getpid()) + ".log";
    }
    void TearDown() override {
        sim.reset();
        log.reset();
        std::filesystem::remove(logPath);
    }

    // May be called several times in a test. The old simulator, its log and the log file go first,
    // so each call starts with an untouched session and no events from an earlier case.
    Simulator& make(WindowsOptions windows = {}) {
        sim.reset();
        log.reset();
        std::filesystem::remove(logPath);
        log = std::make_unique<EventLog>(logPath);
        SimulatorOptions options;
        options.ptsl = false;
        options.windows = windows;
        sim = std::make_unique<Simulator>(smallSession(), options, *log);
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return a reference.
        EXPECT_TRUE(sim->start(error)) << error;
        return *sim;
    }

    // Refers to the current simulator's tree, so fetch it again after make() and do not hold it
    // across sim.reset().
    AXTree& tree() { return *sim->windows()->tree(); }

    // Returns an empty text if the log cannot be opened.
    std::string logText() const {
        std::string text;
        if (std::FILE* f = std::fopen(logPath.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    }

    std::string logPath;
    std::unique_ptr<EventLog> log;
    std::unique_ptr<Simulator> sim;
};

TEST_F(SimulatorWindows, TrackListHoldsEveryTrackAndMixWindowTheShownOnes) {
    make();
    auto list = PTTrackList::read(tree());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->names, (std::vector<std::string>{"Kick", "Snare", "Bass", "Pad"}));
    // Pad is at index 3 only because hidden Bass is counted in the Track List.
    EXPECT_EQ(list->selectedIndex, std::optional<int>(3));

    auto comments = PTMixComments::read(tree(), list->names);
    ASSERT_TRUE(comments.has_value());
    // Bass is missing here because the Mix window leaves hidden tracks out, while a shown track
    // without a comment appears with an empty text.
    EXPECT_EQ(*comments, (PTMixComments::Comments{{"Kick", ""}, {"Snare", "close mic"}, {"Pad", ""}}));
}

TEST_F(SimulatorWindows, ControlCommandsReachTheWindows) {
    struct Case {
        const char* command;
        std::vector<std::string> names;
        std::optional<int> selected;
        PTMixComments::Comments comments;
    };
    // Each command is applied to a fresh session, so no case builds on another. Text after the
    // index may contain spaces ("rename 0 Kick In"), and "comment 1" without text clears the
    // comment. "delete 0" moves Pad, and with it the selection, from index 3 to 2. An added track
    // is shown but does not take over the selection.
    const std::vector<Case> cases = {
        {"rename 0 Kick In", {"Kick In", "Snare", "Bass", "Pad"}, 3,
         {{"Kick In", ""}, {"Snare", "close mic"}, {"Pad", ""}}},
        {"comment 3 wide stereo", {"Kick", "Snare", "Bass", "Pad"}, 3,
         {{"Kick", ""}, {"Snare", "close mic"}, {"Pad", "wide stereo"}}},
        {"comment 1", {"Kick", "Snare", "Bass", "Pad"}, 3, {{"Kick", ""}, {"Snare", ""}, {"Pad", ""}}},
        {"hide 2 off", {"Kick", "Snare", "Bass", "Pad"}, 3,
         {{"Kick", ""}, {"Snare", "close mic"}, {"Bass", ""}, {"Pad", ""}}},
        {"hide 0 on", {"Kick", "Snare", "Bass", "Pad"}, 3, {{"Snare", "close mic"}, {"Pad", ""}}},
        {"select 0 on", {"Kick", "Snare", "Bass", "Pad"}, 0, {{"Kick", ""}, {"Snare", "close mic"}, {"Pad", ""}}},
        {"select 3 off", {"Kick", "Snare", "Bass", "Pad"}, std::nullopt,
         {{"Kick", ""}, {"Snare", "close mic"}, {"Pad", ""}}},
        {"add Vox . Lead", {"Kick", "Snare", "Bass", "Pad", "Vox . Lead"}, 3,
         {{"Kick", ""}, {"Snare", "close mic"}, {"Pad", ""}, {"Vox . Lead", ""}}},
        {"delete 0", {"Snare", "Bass", "Pad"}, 2, {{"Snare", "close mic"}, {"Pad", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        make();
        // A search limited to position 0 tests for a prefix, so the reply may carry more text
        // after "ok".
        ASSERT_EQ(executeControl(*sim, c.command).rfind("ok", 0), 0u);
        auto list = PTTrackList::read(tree());
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->names, c.names);
        EXPECT_EQ(list->selectedIndex, c.selected);
        std::vector<std::string> all = c.names;
        EXPECT_EQ(PTMixComments::read(tree(), all), std::optional(c.comments));
    }
}

// Runs the same recovery in both languages, since the reconnector has to find its way by the
// titles on screen.
TEST_F(SimulatorWindows, ConfirmingPeripheralsBehindHUIWarningsResumesPings) {
    struct Case {
        ProToolsLanguage language;
        const char* controllersTab;
    };
    for (const Case& c : {Case{ProToolsLanguage::english, "MIDI Controllers"},
                          Case{ProToolsLanguage::japanese, "MIDIコントローラー"}}) {
        SCOPED_TRACE(c.controllersTab);
        make(WindowsOptions{c.language, 2, "Song"});
        // Pings are switched off and checked first; otherwise the later check for pinging would
        // pass even if the reconnector had done nothing.
        ASSERT_EQ(executeControl(*sim, "pings off"), "ok");
        ASSERT_FALSE(sim->state()["pinging"].get<bool>());

        NoSleep sleeper;
        const std::string line = PTReconnector::run(tree(), sleeper);
        EXPECT_EQ(line.rfind("✓ ", 0), 0u) << line;
        EXPECT_TRUE(sim->state()["pinging"].get<bool>());
        // Exactly one confirmation: a second press of the dialog's button would fail here.
        EXPECT_EQ(sim->windows()->builder().peripheralsConfirmations(), 1);
        EXPECT_EQ(sim->windows()->builder().selectedPeripheralsTab(), c.controllersTab);
        EXPECT_NE(logText().find("\"ev\":\"peripherals-ok\""), std::string::npos);

        // The warnings were confirmed and the dialog closed: only the Edit and Mix windows are left.
        auto app = ax::proToolsApplication(tree());
        ASSERT_TRUE(app.has_value());
        std::vector<std::string> titles;
        for (const AXElement& w : ax::elementList(tree(), *app, ax::windowsAttribute)) {
            titles.push_back(ax::textOrEmpty(tree(), w, ax::titleAttribute));
        }
        const bool ja = c.language == ProToolsLanguage::japanese;
        EXPECT_EQ(titles, (std::vector<std::string>{ja ? "編集: Song" : "Edit: Song", ja ? "ミックス: Song" : "Mix: Song"}));
    }
}

// A reader may still hold the tree when the simulator is destroyed. It must then find an
// application that is gone, not reach into freed objects.
TEST_F(SimulatorWindows, ATreeOutlivingTheSimulatorShowsNoProTools) {
    make();
    // This shared pointer is what keeps the tree alive past sim.reset() below.
    std::shared_ptr<AXTree> kept = sim->windows()->tree();
    auto app = ax::proToolsApplication(*kept);
    ASSERT_TRUE(app.has_value());
    auto menuBar = ax::elementAttr(*kept, *app, ax::menuBarAttribute);
    ASSERT_TRUE(menuBar.has_value());
    // The menu item is looked up while the simulator still exists, so that an old handle is at
    // hand to press afterwards.
    auto item = PTReconnector::firstDescendant(*kept, *menuBar, "AXMenuItem", {"Peripherals"}, {}, 3);
    ASSERT_TRUE(item.has_value());
    sim.reset();

    EXPECT_FALSE(PTTrackList::read(*kept).has_value());
    NoSleep sleeper;
    EXPECT_EQ(PTReconnector::run(*kept, sleeper), "✗ Pro Tools is not running");
    // Old handles read as gone; pressing one reaches no handler of the destroyed builder.
    EXPECT_TRUE(ax::children(*kept, *menuBar).empty());
    kept->press(*item);
    EXPECT_TRUE(ax::elementList(*kept, *app, ax::windowsAttribute).empty());
}

}  // namespace
}  // namespace krv::ptsim
