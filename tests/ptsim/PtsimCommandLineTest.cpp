// Bad input on the command line ends the simulator with a clear message and a non-zero status,
// before it touches JACK or the network.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "TestProcesses.h"

namespace krv::ptsim::test {
namespace {

// Runs the simulator binary as a child process with its output sent to a file, waits for it to
// end, then compares the exit status and the printed text. One test walks a table of bad
// arguments, the other feeds commands through a file used as standard input. In both, the output
// file is read only after the wait, because the child may still be writing until it has exited.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PtsimCommandLine, BadInputExitsWithAMessage) {
    const std::string dir = uniqueDir("ptsim-cli");
    const std::string broken = dir + "/broken.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child can open it. The fader value 2 lies outside 0 to 1, and the expected
    // message calls this first array entry track 1.
    std::ofstream(broken) << R"({"tracks": [{"name": "Kick", "fader": 2}]})";
    struct Case {
        std::vector<std::string> args;
        // The rows expect 2 when an option or its value is wrong, and 1 when the options are well
        // formed but the session file or the environment cannot be used.
        int status;
        const char* message;
        std::map<std::string, std::string> env = {};
    };
    const Case cases[] = {
        {{"--session", broken}, 1, "track 1: \"fader\" must be a number from 0 to 1"},
        {{"--session", dir + "/missing.json"}, 1, "cannot be read"},
        {{"--frobnicate"}, 2, "unknown option \"--frobnicate\""},
        {{"--ping-interval", "2"}, 2, "--ping-interval takes a number"},
        {{"--tracks", "ten"}, 2, "--tracks takes a whole number"},
        {{"--tracks", "4", "--session", broken}, 2, "exclude each other"},
        {{"--ptsl-fail", "sometimes"}, 2, "--ptsl-fail takes"},
        {{"--tracks", "4"}, 1, "KRV_MIDI must be jack or alsa", {{"KRV_MIDI", "midi"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{PTSIM_BINARY, "--no-stdin", "--no-ptsl"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child child;
        // A failed spawn leaves the whole test, while the EXPECT checks below let the remaining
        // rows run. The first argument in their messages tells which row failed.
        ASSERT_TRUE(child.spawn(argv, dir + "/out.txt", c.env));
        EXPECT_EQ(child.wait(5000ms), c.status) << c.args[0];
        std::string out = readFile(dir + "/out.txt");
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args[0] << " printed: " << out;
    }
    removeIfPassed(dir);
}

TEST(PtsimCommandLine, StdinCommandsAnswerOneLineEachAndQuitEnds) {
    ::setenv("JACK_DEFAULT_SERVER", ("ptsim-none-" + std::to_string(::getpid())).c_str(), 1);
    const std::string dir = uniqueDir("ptsim-cli");
    const std::string commands = dir + "/commands.txt";
    std::ofstream(commands) << "frobnicate\nfader 0 2\nfader 0 0.5\nquit\n";
    Child child;
    ASSERT_TRUE(child.spawn({PTSIM_BINARY, "--tracks", "2", "--no-ptsl", "--log", dir + "/log.txt"}, dir + "/out.txt",
                            {{"KRV_MIDI", "jack"}}, commands));
    EXPECT_EQ(child.wait(5000ms), 0) << "quit ends the simulator; bad commands do not";
    std::istringstream out(readFile(dir + "/out.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    // The whole vector is compared, so an extra or missing line fails too: two errors for the
    // first two commands, then one "ok" for "fader 0 0.5" and one for "quit".
    EXPECT_EQ(lines, (std::vector<std::string>{"error unknown command \"frobnicate\" (try help)",
                                               "error the fader must be a number from 0 to 1, not \"2\"", "ok", "ok"}));
    removeIfPassed(dir);
}

}  // namespace
}  // namespace krv::ptsim::test
