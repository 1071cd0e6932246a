// The calibration scan's wall time over real JACK against the simulated Pro Tools, as a ratio to the
// sum of the waits the scan's own rules prescribe for that session (computed, not measured).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

#include "bank/BankTiming.h"
#include "hui/HUIEngine.h"
#include "integration/BankSessionHarness.h"

namespace {

using namespace std::chrono_literals;
using namespace krv::bankTiming;

// One bank step of the walk: the window read before, the press, the shortest settle, the read after.
double stepSeconds() { return windowReadGap + krv::HUIEngine::channelMoveHold + settleMinimum + windowReadGap; }

int lastBankStart(int tracks, int width) { return ((tracks - 1) / width) * width; }

// From the scan's start line to its map line, with the bank at the session's start and no name
// traffic before: the home read, one bank-back step that changes nothing, the map read, and one
// bank-forward step per further bank (the last one shows blank strips or changes nothing).
double prescribedMapSeconds(int tracks, int width) {
    const int banks = (tracks + width - 1) / width;
    const int forwardSteps = tracks % width == 0 ? banks : banks - 1;
    return windowReadGap + stepSeconds() + windowReadGap + forwardSteps * stepSeconds();
}

// The walk home from the last bank to 0, up to its last press: the settle before the first press, then
// one bank-back press and its pause for each further one.
double prescribedHomeSeconds(int tracks, int width) {
    const int presses = lastBankStart(tracks, width) / width;
    return settleMinimum + (presses - 1) * (krv::HUIEngine::channelMoveHold + afterBankPress);
}

// "2026-12-18T10:59:01.123456Z" as seconds since the epoch.
double utcSeconds(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    double fraction = 0;
    if (const auto dot = text.find('.'); dot != std::string::npos) fraction = std::stod("0" + text.substr(dot, 7));
    return static_cast<double>(timegm(&tm)) + fraction;
}

double systemSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Measurement {
    double map;   // from the start line to the map line
    double full;  // from the start line to the last press of the walk home
};

std::optional<Measurement> measureOnce(int tracks) {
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
    const double startUtc = systemSeconds();
    if (!session.waitLine("✓ Mapped all " + std::to_string(tracks) + " tracks", 120s)) return std::nullopt;
    const double map = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!session.simWait([](const nlohmann::json& st) { return st.value("bank", -1) == 0; }, 30s)) return std::nullopt;
    double lastPress = 0;
    for (const auto& event : session.simEvents()) {
        if (event.value("ev", "") == "bank") lastPress = utcSeconds(event.value("t", ""));
    }
    return Measurement{map, lastPress - startUtc};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    constexpr int runs = 3;
    constexpr int width = 8;
    bool allWithin = true;
    auto report = [&](const char* what, int tracks, double measured, double prescribed, std::size_t n) {
        const double ratio = measured / prescribed;
        allWithin = allWithin && ratio <= 1.10;
        std::printf("scan %3d tracks, %-28s median %.3f s over %zu runs, prescribed waits %.3f s, ratio %.3f (target <= 1.10)\n",
                    tracks, what, measured, n, prescribed, ratio);
    };
    for (const int tracks : {40, 130}) {
        std::vector<double> maps;
        std::vector<double> fulls;
        for (int i = 0; i < runs; ++i) {
            if (auto m = measureOnce(tracks)) {
                maps.push_back(m->map);
                fulls.push_back(m->full);
            }
        }
        if (maps.empty()) {
            std::printf("scan %3d tracks: no measurement\n", tracks);
            allWithin = false;
            continue;
        }
        const double mapPrescribed = prescribedMapSeconds(tracks, width);
        report("start to map:", tracks, median(maps), mapPrescribed, maps.size());
        report("start to last press home:", tracks, median(fulls), mapPrescribed + prescribedHomeSeconds(tracks, width),
               fulls.size());
    }
    return allWithin ? 0 : 1;
}
