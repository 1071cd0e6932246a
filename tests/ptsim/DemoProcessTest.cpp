// The demo as scripts/run --demo starts it: the receiver, the simulator playing its session and the
// phone console, as processes over a private JACK server. Within ten seconds of the console's start
// (its first screen) the console must see meters on at least half of the strips, the transport
// playing, and a fader moving by itself.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestProcesses.h"

namespace krv::ptsim::test {
namespace {

constexpr double kFirstScreenBudget = 10.0;

struct ConsoleLine {
    double t = 0;
    std::string kind;
    std::map<std::string, std::string> fields;
};

// "t=1.234 kind key=value key=value" as the console prints it in line mode.
std::vector<ConsoleLine> readConsole(const std::string& path) {
    std::vector<ConsoleLine> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::istringstream words(text);
        std::string stamp;
        ConsoleLine line;
        if (!(words >> stamp >> line.kind) || stamp.rfind("t=", 0) != 0) continue;
        line.t = std::stod(stamp.substr(2));
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) line.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Strips whose meter shows any signal on either side, from "levels=L/R,L/R,...".
int litStrips(const std::string& levels) {
    int lit = 0;
    std::istringstream pairs(levels);
    for (std::string pair; std::getline(pairs, pair, ',');) {
        const auto slash = pair.find('/');
        if (slash == std::string::npos) continue;
        if (std::stoi(pair.substr(0, slash)) > 0 || std::stoi(pair.substr(slash + 1)) > 0) ++lit;
    }
    return lit;
}

TEST(Demo, WithinTenSecondsOfTheConsolesStartMetersMoveTheTransportPlaysAndAFaderMoves) {
    PrivateJackServer jack;
    ASSERT_TRUE(jack.start()) << "jackd did not come up";
    const std::string dir = uniqueDir("demo");
    const int port = freeUdpPort();
    Child receiver;
    ASSERT_TRUE(receiver.spawn({RECEIVER_BINARY, "--headless"}, dir + "/receiver.out",
                               {{"KRV_MIDI", "jack"}, {"KRV_NO_BONJOUR", "1"}, {"KRV_PORT", std::to_string(port)}}));
    // As the run script does: the console starts once the receiver listens.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::ifstream in(dir + "/receiver.out");
            for (std::string line; std::getline(in, line);) {
                if (line.find("UDP") != std::string::npos) return true;
            }
            return false;
        },
        10s));
    PtsimProcess sim;
    ASSERT_TRUE(sim.start(PTSIM_BINARY, {"--tracks", "40", "--demo", "--no-ptsl", "--jack-name", "ptsim-" + jack.name()},
                          dir));
    {
        std::ofstream script(dir + "/phone.script");
        script << "wait " << kFirstScreenBudget + 1 << "\nquit\n";
    }
    Child phone;
    ASSERT_TRUE(phone.spawn({PHONE_BINARY, "--host", "127.0.0.1", "--port", std::to_string(port), "--no-sent",
                             "--script", dir + "/phone.script"},
                            dir + "/phone.out"));
    ASSERT_EQ(phone.wait(30s), 0) << "the console's run";

    const std::vector<ConsoleLine> lines = readConsole(dir + "/phone.out");
    double playingAt = -1;
    int bestLit = 0, strips = 0;
    std::map<std::string, std::set<std::string>> faderValuesWhilePlaying;
    for (const ConsoleLine& line : lines) {
        if (line.t > kFirstScreenBudget) break;
        if (line.kind == "transport" && line.fields.at("playing") == "1" && playingAt < 0) playingAt = line.t;
        if (line.kind == "meters") {
            strips = std::stoi(line.fields.at("strips"));
            bestLit = std::max(bestLit, litStrips(line.fields.at("levels")));
        }
        if (line.kind == "fader" && playingAt >= 0) faderValuesWhilePlaying[line.fields.at("strip")].insert(line.fields.at("value"));
    }
    EXPECT_GE(playingAt, 0) << "the transport never played";
    ASSERT_GT(strips, 0) << "no meters at all";
    EXPECT_GE(2 * bestLit, strips) << "at best " << bestLit << " of " << strips << " strips showed signal";
    std::size_t mostValues = 0;
    for (const auto& [strip, values] : faderValuesWhilePlaying) mostValues = std::max(mostValues, values.size());
    EXPECT_GE(mostValues, 5u) << "no fader glided by itself while playing";

    EXPECT_EQ(sim.terminate(), 0);
    EXPECT_EQ(receiver.terminate(), 0);
    removeIfPassed(dir);
}

}  // namespace
}  // namespace krv::ptsim::test
