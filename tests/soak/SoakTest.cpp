// A long run of random phone and simulator traffic against the receiver executable (in the
// AddressSanitizer tree: its instrumented build, with leak checking at exit). Passes when the
// receiver is still running at the end, leaves with status 0 and no sanitizer report, and its
// resident memory is flat after warm-up: the largest sample of the last third of the run is within
// 5 % (plus 512 KiB for page granularity) of the largest of the middle third.
//
// KRV_SOAK_SECONDS sets the length (30 when unset); KRV_SOAK_REPORT names a file that receives the
// figures as a Markdown table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "faults/ReceiverRig.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int sessionTracks = 40;

// One field of /proc/PID/status in KiB: "VmRSS", or "RssAnon" (the part that is the process's own
// heap and stacks, without JACK's shared segments and mapped files).
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

double soakSeconds() {
    const char* text = std::getenv("KRV_SOAK_SECONDS");
    const double value = text != nullptr ? std::strtod(text, nullptr) : 0;
    return value > 0 ? value : 30;
}

// One random phone datagram: mostly fader moves and touches, then anything framed.
Bytes phoneTraffic(std::mt19937& random) {
    const auto strip = static_cast<std::uint8_t>(random() % 16);
    switch (random() % 8) {
        case 0:
        case 1:
        case 2: return {0x01, 0x01, strip, static_cast<std::uint8_t>(random() % 64), static_cast<std::uint8_t>(random())};
        case 3: return {0x01, static_cast<std::uint8_t>(2 + random() % 2), strip};
        default: {
            Bytes bytes(2 + random() % 12);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            bytes[0] = 0x01;
            // Not a take-over (the phone owns the link already) and not a hello with another token.
            if (bytes[1] == 0x25 || bytes[1] == 0x00) bytes[1] = 0x01;
            return bytes;
        }
    }
}

// One random change "in Pro Tools".
std::string simTraffic(std::mt19937& random) {
    const std::string track = std::to_string(random() % sessionTracks);
    const std::string on = random() % 2 ? " on" : " off";
    switch (random() % 10) {
        case 0: return "fader " + track + " 0." + std::to_string(random() % 1000);
        case 1: return "mute " + track + on;
        case 2: return "solo " + track + on;
        case 3: return "select " + track + on;
        case 4: return "pan " + track + " -0." + std::to_string(random() % 10);
        case 5: return "rename " + track + " Soak " + std::to_string(random() % 100);
        case 6: return random() % 2 ? "transport play" : "transport stop";
        case 7: return "color " + track + " #" + std::to_string(100000 + random() % 800000);
        case 8: return "bank " + std::to_string(random() % sessionTracks);
        default: return "automation " + track + (random() % 2 ? " touch" : " read");
    }
}

TEST(Soak, RandomTrafficLeavesNoReportAndFlatMemory) {
    ReceiverRig rig;
    ASSERT_EQ(rig.startJack(), "");
    ASSERT_EQ(rig.startSim({"--tracks", std::to_string(sessionTracks), "--surfaces", "2", "--no-ptsl"}), "");
    ReceiverRig::ReceiverOptions options;
    // A small quarantine: freed memory the checker holds back fills it within the first seconds of
    // traffic, where a larger one (16 MB took about 85 s here) would still be filling when the run is
    // judged and hide the receiver's own memory behind the checker's. Recently freed memory is still
    // checked for use after free.
    options.env = {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64:"
                   "abort_on_error=1"};
    ASSERT_EQ(rig.startReceiver(options), "");
    ASSERT_TRUE(rig.waitLine("✓ Mapped all " + std::to_string(sessionTracks) + " tracks", 120s));

    const double seconds = soakSeconds();
    std::mt19937 random(2026);
    std::vector<long> samples, anonymous;
    std::size_t datagrams = 0, commands = 0;
    const auto start = Steady::now();
    auto nextSample = start;
    while (Steady::now() - start < std::chrono::duration<double>(seconds)) {
        for (int i = 0; i < 10; ++i, ++datagrams) rig.phone().send(phoneTraffic(random));
        if (random() % 3 == 0) {
            rig.control(simTraffic(random));
            ++commands;
        }
        rig.idle(20ms);
        if (Steady::now() >= nextSample) {
            samples.push_back(statusKiB(rig.receiverPid(), "VmRSS"));
            anonymous.push_back(statusKiB(rig.receiverPid(), "RssAnon"));
            nextSample += 1s;
        }
        ASSERT_TRUE(rig.receiverRunning()) << "after " << samples.size() << " s";
    }
    ASSERT_GE(samples.size(), 9u);
    const auto third = samples.size() / 3;
    const long first = samples.front();
    const long middleMax = *std::max_element(samples.begin() + static_cast<std::ptrdiff_t>(third),
                                             samples.begin() + static_cast<std::ptrdiff_t>(2 * third));
    const long lastMax = *std::max_element(samples.begin() + static_cast<std::ptrdiff_t>(2 * third), samples.end());
    const bool flat = static_cast<double>(lastMax) <= static_cast<double>(middleMax) * 1.05 + 512;
    const bool answered = rig.helloAnswered();
    auto [status, reports] = rig.stopReceiver();

    std::ostringstream figures;
    figures << "| seconds | phone datagrams | simulator commands | RSS first (KiB) | middle-third max | "
               "last-third max | last/middle | sanitizer reports | exit |\n"
            << "|---:|---:|---:|---:|---:|---:|---:|---|---|\n"
            << "| " << static_cast<int>(seconds) << " | " << datagrams << " | " << commands << " | " << first << " | "
            << middleMax << " | " << lastMax << " | " << static_cast<double>(lastMax) / static_cast<double>(middleMax)
            << " (flat: " << (flat ? "yes" : "NO") << ", criterion <= 1.05 + 512 KiB) | "
            << (reports.empty() ? "none" : "YES") << " | " << (status ? std::to_string(*status) : "none") << " |\n";
    figures << "\nRSS (KiB) at every tenth of the run:";
    for (int tenth = 0; tenth <= 10; ++tenth) figures << " " << samples[(samples.size() - 1) * tenth / 10];
    figures << "\nRssAnon (KiB) at every tenth of the run:";
    for (int tenth = 0; tenth <= 10; ++tenth) figures << " " << anonymous[(anonymous.size() - 1) * tenth / 10];
    figures << "\n";
    std::cout << figures.str();
    if (const char* path = std::getenv("KRV_SOAK_REPORT")) std::ofstream(path) << figures.str();

    EXPECT_TRUE(answered);
    EXPECT_TRUE(flat) << figures.str();
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_EQ(reports, "");
}

}  // namespace
}  // namespace krv::test
