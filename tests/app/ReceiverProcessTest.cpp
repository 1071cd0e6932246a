// The receiver executable with its UI on the offscreen platform: log lines flow, signals end it cleanly;
// and what its loadable modules cost a receiver that does not need them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/ChildProcess.h"

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif

namespace krv::test {
namespace {

using namespace std::chrono_literals;

// Starts a fresh process for each signal. The JACK server name contains the test's own pid and
// names no running server, so MIDI fails the same way on every machine, and the listening line
// after it shows that the receiver carries on without MIDI.
TEST(ReceiverWithUi, RunsUntilASignalAndExitsWithZero) {
    for (int signal : {SIGINT, SIGTERM}) {
        std::string error;
        auto receiver = ChildProcess::spawn(
            SpawnOptions{{KRV_RECEIVER_PATH},
                         {"QT_QPA_PLATFORM=offscreen", "JACK_DEFAULT_SERVER=krv-no-such-server-" + std::to_string(::getpid()),
                          "KRV_MIDI=jack", "KRV_NO_BONJOUR=1", "KRV_PORT=0", "LANGUAGE=en_US",
                          "XDG_CONFIG_HOME=/nonexistent-krv-config"},
                         "",
                         false},
            error);
        ASSERT_TRUE(receiver) << error;
        // Through a pipe, so these arrive only when every line is flushed as it is written.
        std::string seen;
        EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✗ MIDI failed:", 10s, &seen)) << seen;
        EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ UDP listening on :", 5s, &seen)) << seen;
        // An empty result means the process did not exit within 300 ms, so the exit checked below
        // is the signal's doing.
        EXPECT_FALSE(receiver->waitExit(300ms).has_value()) << "still running with its window open";
        ::kill(receiver->pid(), signal);
        // An empty result never equals 0, so a process still alive after 5 s fails here as well as
        // one that exits with an error.
        EXPECT_EQ(receiver->waitExit(5s), 0) << "signal " << signal;
    }
}

// The files a process has mapped whose path contains `part`, from /proc/PID/maps.
std::vector<std::string> mappedFiles(pid_t pid, const std::string& part) {
    // If the process is gone the stream does not open, the loop reads nothing and the result is
    // empty.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        // Anonymous mappings have no slash and are skipped. Searching from the slash onwards keeps
        // the match inside the path, away from the address and permission columns.
        if (slash == std::string::npos || line.find(part, slash) == std::string::npos) continue;
        const std::string file = line.substr(slash);
        // A library is mapped as several segments on neighbouring lines, so comparing with the
        // last entry is enough to list it once.
        if (found.empty() || found.back() != file) found.push_back(file);
    }
    return found;
}

// Qt and the UI module are loaded only when a window is shown: a headless receiver must not pay for them.
TEST(ReceiverWithUi, MapsQtOnlyWhenItShowsAWindow) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> display;
        bool showsWindow;
    };
    const std::vector<Case> cases = {
        {"--headless beside a display", {KRV_RECEIVER_PATH, "--headless"}, {"QT_QPA_PLATFORM=offscreen"}, false},
        {"no display", {KRV_RECEIVER_PATH}, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}, false},
        {"window on the offscreen platform", {KRV_RECEIVER_PATH}, {"QT_QPA_PLATFORM=offscreen"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = {"JACK_DEFAULT_SERVER=krv-no-such-server-" + std::to_string(::getpid()),
                                        "KRV_MIDI=jack", "KRV_NO_BONJOUR=1", "KRV_PORT=0", "LANGUAGE=en_US",
                                        "XDG_CONFIG_HOME=/nonexistent-krv-config"};
        env.insert(env.end(), c.display.begin(), c.display.end());
        std::string error;
        auto receiver = ChildProcess::spawn(SpawnOptions{c.argv, env, "", false}, error);
        ASSERT_TRUE(receiver) << error;
        std::string seen;
        ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ UDP listening on :", 10s, &seen)) << seen;
        const auto qt = mappedFiles(receiver->pid(), "libQt6");
        const auto module = mappedFiles(receiver->pid(), "korvane-receiver-ui");
        if (c.showsWindow) {
            EXPECT_FALSE(qt.empty());
            EXPECT_EQ(module.size(), 1u);
        } else {
            EXPECT_TRUE(qt.empty()) << qt.front();
            EXPECT_TRUE(module.empty()) << module.front();
        }
        ::kill(receiver->pid(), SIGTERM);
        EXPECT_EQ(receiver->waitExit(5s), 0);
    }
}

#ifdef KRV_ATSPI_MODULE_FILE
// The AT-SPI backend (libatspi, GLib, X11) is loaded only where an accessibility bus is configured;
// where its module is missing or broken the receiver says why on its error output and runs on without it.
TEST(ReceiverWithUi, LoadsTheAtspiModuleOnlyWhereABusIsConfigured) {
    // Copies of the executable in folders of their own: one with no module beside it or in ../lib,
    // one with a file of the module's name that is no library.
    const std::filesystem::path scratch =
        std::filesystem::path(KRV_RECEIVER_PATH).parent_path().parent_path() / ("receiver-alone-" + std::to_string(::getpid()));
    const auto copyInto = [&](const std::string& folder) {
        const auto bin = scratch / folder / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(KRV_RECEIVER_PATH, bin / "korvane-receiver", std::filesystem::copy_options::overwrite_existing);
        return bin;
    };
    const auto lonely = copyInto("missing") / "korvane-receiver";
    const auto brokenBin = copyInto("broken");
    std::ofstream(brokenBin / KRV_ATSPI_MODULE_FILE) << "not a library\n";
    const auto broken = brokenBin / "korvane-receiver";
    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> bus;
        bool loads;
        std::string complaint;  // what the error output must say; empty: nothing expected
    };
    const std::string noBus = "unix:path=/nonexistent/krv-session-bus-" + std::to_string(::getpid());
    const std::string cannot = "cannot load window access over AT-SPI (";
    const std::vector<Case> cases = {
        {"no bus configured", KRV_RECEIVER_PATH, {"DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS="}, false, ""},
        {"a session bus configured", KRV_RECEIVER_PATH, {"DBUS_SESSION_BUS_ADDRESS=" + noBus, "AT_SPI_BUS_ADDRESS="}, true, ""},
        {"an accessibility bus configured", KRV_RECEIVER_PATH, {"DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS=" + noBus}, true, ""},
        {"a bus configured, the module missing", lonely.string(), {"DBUS_SESSION_BUS_ADDRESS=" + noBus}, false,
         cannot + "no " KRV_ATSPI_MODULE_FILE " in "},
        {"a bus configured, the module broken", broken.string(), {"DBUS_SESSION_BUS_ADDRESS=" + noBus}, false,
         cannot + (brokenBin / KRV_ATSPI_MODULE_FILE).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = {"JACK_DEFAULT_SERVER=krv-no-such-server-" + std::to_string(::getpid()),
                                        "KRV_MIDI=jack", "KRV_NO_BONJOUR=1", "KRV_PORT=0", "LANGUAGE=en_US",
                                        "XDG_CONFIG_HOME=/nonexistent-krv-config", "DISPLAY="};
        env.insert(env.end(), c.bus.begin(), c.bus.end());
        std::string error;
        auto receiver = ChildProcess::spawn(SpawnOptions{{c.executable, "--headless"}, env, "", false}, error);
        ASSERT_TRUE(receiver) << error;
        std::string seen;
        ASSERT_TRUE(receiver->waitForLine(ChildProcess::Stream::out, "✓ UDP listening on :", 10s, &seen)) << seen;
        const auto atspi = mappedFiles(receiver->pid(), "libatspi");
        const auto module = mappedFiles(receiver->pid(), KRV_ATSPI_MODULE_FILE);
        EXPECT_EQ(atspi.empty(), !c.loads);
        EXPECT_EQ(module.size(), c.loads ? 1u : 0u);
        if (!c.complaint.empty()) {
            seen.clear();
            EXPECT_TRUE(receiver->waitForLine(ChildProcess::Stream::err, c.complaint, 5s, &seen)) << seen;
        }
        ::kill(receiver->pid(), SIGTERM);
        EXPECT_EQ(receiver->waitExit(5s), 0);
    }
    std::filesystem::remove_all(scratch);
}
#endif

}  // namespace
}  // namespace krv::test
