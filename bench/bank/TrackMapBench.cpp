// locate and mergeWindow on a 1 000-track map, timed against one plain linear scan of the same map in
// the same run, so the figures are ratios that hold across machines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bank/TrackMap.h"

namespace {

using krv::locate;
using krv::mergeWindow;
using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

volatile long gSink = 0;

// Median over several rounds of the time per call, in nanoseconds.
double nanosPerCall(const std::function<long()>& body, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 15; ++r) {
        const auto start = Clock::now();
        long acc = 0;
        for (int i = 0; i < callsPerRound; ++i) {
            acc += body();
        }
        const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        gSink = gSink + acc;
        rounds.push_back(elapsed / callsPerRound);
    }
    std::nth_element(rounds.begin(), rounds.begin() + 7, rounds.end());
    return rounds[7];
}

// Four-character names as HUI shows them, unique so every window has one position.
Names sessionOf(int tracks) {
    Names names;
    for (int i = 0; i < tracks; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "T%03d", i % 1000);
        names.emplace_back(buf);
    }
    return names;
}

Names windowAt(const Names& map, int offset, int width) {
    Names w;
    for (int i = offset; i < offset + width; ++i) {
        w.push_back(i < static_cast<int>(map.size()) ? map[static_cast<std::size_t>(i)] : std::string());
    }
    return w;
}

}  // namespace

int main() {
    const Names map = sessionOf(1000);
    const std::string probe = "none";
    const double scan = nanosPerCall([&] { return static_cast<long>(std::count(map.begin(), map.end(), probe)); },
                                     2000);
    std::printf("baseline: one linear scan of a 1000-track map = %.0f ns\n", scan);

    struct Case {
        const char* name;
        std::function<long()> body;
    };
    const Names start8 = windowAt(map, 0, 8);
    const Names end8 = windowAt(map, 996, 8);  // runs past the end by four blank strips
    const Names end16 = windowAt(map, 992, 16);
    const Names missing = {"zzzz", "T001", "T002", "T003", "T004", "T005", "T006", "T007"};
    const Names fresh8 = {"N000", "N001", "N002", "N003", "N004", "N005", "N006", "N007"};
    const Names overlap8 = windowAt(map, 996, 8);
    const Case cases[] = {
        {"locate, window 8 at the start", [&] { return static_cast<long>(locate(map, start8)); }},
        {"locate, window 8 past the end", [&] { return static_cast<long>(locate(map, end8)); }},
        {"locate, window 16 at the end", [&] { return static_cast<long>(locate(map, end16)); }},
        {"locate, window 8 not found", [&] { return static_cast<long>(locate(map, missing)); }},
        {"mergeWindow, 8 new names", [&] { return static_cast<long>(mergeWindow(map, fresh8).size()); }},
        {"mergeWindow, 4 overlapping", [&] { return static_cast<long>(mergeWindow(map, overlap8).size()); }},
    };
    for (const auto& c : cases) {
        const double t = nanosPerCall(c.body, 500);
        std::printf("%-32s %8.0f ns  = %5.2f x baseline\n", c.name, t, t / scan);
    }

    // A whole scan: 125 bank windows of 8 merged one after the other into a 1000-track map.
    const double scanBuild = nanosPerCall(
        [&] {
            Names built;
            for (int offset = 0; offset < 1000; offset += 8) {
                built = mergeWindow(built, windowAt(map, offset, 8));
            }
            return static_cast<long>(built.size());
        },
        5);
    std::printf("%-32s %8.0f ns  = %5.1f x baseline\n", "map built from 125 windows", scanBuild, scanBuild / scan);
    return 0;
}
