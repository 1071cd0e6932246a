// The Mix window's names and comments read for a 130-track session: over AT-SPI from the simulator's
// real windows (another process, as Pro Tools is), and from an in-memory tree of the same shape, the
// two reads alternating in one run. Prints the median time per track of each. Needs a display and a
// session bus (bench/run wraps it in tests/support/on-desktop).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ax/AtspiAccessibility.h"
#include "ax/AXTree.h"
#include "ax/PTMixComments.h"
#include "ax/ProToolsWindowsBuilder.h"
#include "net/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 130;
constexpr int kRounds = 15;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Read>
double secondsOf(Read read) {
    const auto started = Clock::now();
    read();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main() {
    // The simulator's generated session names its tracks "Track 1" …; every shown track has a strip.
    std::vector<std::string> names;
    std::vector<krv::ProToolsWindowsBuilder::MixStrip> strips;
    for (int i = 1; i <= kTracks; ++i) {
        names.push_back("Track " + std::to_string(i));
        strips.push_back({names.back(), std::string()});
    }
    krv::AXTree tree;
    krv::ProToolsWindowsBuilder pt(tree);
    pt.addEditWindow("ptsim", {});
    pt.addMixWindow("ptsim", strips);

    std::string error;
    auto sim = krv::test::ChildProcess::spawn(
        krv::test::SpawnOptions{{KRV_PTSIM_PATH, "--windows", "--tracks", std::to_string(kTracks), "--no-ptsl",
                                 "--no-stdin", "--jack-name", "bench-ax"},
                                {"KRV_MIDI=jack", "JACK_NO_START_SERVER=1"},
                                "",
                                false},
        error);
    if (!sim) {
        std::printf("  korvane-ptsim did not start: %s\n", error.c_str());
        return 1;
    }
    auto bus = krv::makeAtspiAccessibility();
    std::size_t found = 0;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline && found < names.size();) {
        auto comments = krv::PTMixComments::read(*bus, names);
        found = comments ? comments->size() : 0;
        if (found < names.size()) std::this_thread::sleep_for(200ms);
    }
    if (found < names.size()) {
        std::printf("  the simulator's Mix window showed %zu of %d strips on the bus\n", found, kTracks);
        sim->stop();
        return 1;
    }

    std::vector<double> overBus, inMemory;
    for (int round = 0; round < kRounds; ++round) {
        inMemory.push_back(secondsOf([&] { (void)krv::PTMixComments::read(tree, names); }));
        overBus.push_back(secondsOf([&] { (void)krv::PTMixComments::read(*bus, names); }));
    }
    sim->stop();
    const double bus1 = median(overBus) / kTracks * 1e6;
    const double mem1 = median(inMemory) / kTracks * 1e6;
    std::printf("Mix window of %d tracks, names and comments, %d alternating reads\n", kTracks, kRounds);
    std::printf("  over AT-SPI (simulator's windows, another process)  median %9.1f us per track (%.1f ms a read)\n",
                bus1, median(overBus) * 1e3);
    std::printf("  in-memory tree of the same shape                    median %9.2f us per track\n", mem1);
    std::printf("  ratio %.0fx\n", bus1 / mem1);
    return 0;
}
