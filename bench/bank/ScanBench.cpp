// The calibration scan's wall time over real JACK against the simulated Pro Tools, as a ratio to the
// sum of the waits the scan's own rules prescribe for that session (computed, not measured).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bank/BankTiming.h"
#include "hui/HUIEngine.h"
#include "integration/BankSessionHarness.h"

namespace {

using namespace std::chrono_literals;
using namespace krv::bankTiming;

// From the scan's start line to its map line, with the bank at the session's start and no name
// traffic before: the home read, one bank-back step that changes nothing, the map read, and one
// bank-forward step per further bank (the last one shows blank strips or changes nothing).
double prescribedSeconds(int tracks, int width) {
    const double step = windowReadGap + krv::HUIEngine::channelMoveHold + settleMinimum + windowReadGap;
    const int banks = (tracks + width - 1) / width;
    const int forwardSteps = tracks % width == 0 ? banks : banks - 1;
    return windowReadGap + step + windowReadGap + forwardSteps * step;
}

std::optional<double> measureOnce(int tracks) {
    krv::test::BankSession session;
    krv::test::SimOptions options;
    options.tracks = tracks;
    options.phone = false;
    if (const std::string error = session.start(options); !error.empty()) {
        std::fprintf(stderr, "bench_scan: %s\n", error.c_str());
        return std::nullopt;
    }
    if (!session.waitLine("▶ Scanning all tracks", 30s)) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    if (!session.waitLine("✓ Mapped all " + std::to_string(tracks) + " tracks", 120s)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    constexpr int runs = 3;
    bool allWithin = true;
    for (const int tracks : {40, 130}) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            if (auto t = measureOnce(tracks)) times.push_back(*t);
        }
        if (times.empty()) {
            std::printf("scan %3d tracks: no measurement\n", tracks);
            allWithin = false;
            continue;
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        const double prescribed = prescribedSeconds(tracks, 8);
        const double ratio = median / prescribed;
        allWithin = allWithin && ratio <= 1.10;
        std::printf("scan %3d tracks: median %.3f s over %zu runs, prescribed waits %.3f s, ratio %.3f (target <= 1.10)\n",
                    tracks, median, times.size(), prescribed, ratio);
    }
    return allWithin ? 0 : 1;
}
