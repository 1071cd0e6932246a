// A model whose PTSL client talks to the simulator's PTSL server while that server fails mid-call:
// it closes after the response headers, sends GOAWAY, stalls, or refuses with status 4. The model
// warns once, keeps the names it had, and says it is connected again once the fault clears.
//
// In process rather than through the executable: the executable always dials 31416, and a
// simulator listening there would also answer every other test's receiver on the machine. Here the
// simulator picks a free port and the model's context points at it.
#include <gtest/gtest.h>

#include "faults/ReceiverRig.h"
#include "model/ModelFixture.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;

constexpr int sessionTracks = 6;
const std::string connectedLine = "✓ Connected to Pro Tools' official API (track names and colors)";
const std::string warningStart = "Track colors: unavailable (";

struct FaultCase {
    const char* mode;
    const char* why;  // what the warning's reason starts with
};

// Test names carry the printed parameter: the mode, not the pointers' bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.mode; }

class PTSLFaults : public ModelFixture, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.startJack(), "");
        ASSERT_EQ(rig.startSim({"--tracks", std::to_string(sessionTracks), "--surfaces", "1", "--ptsl-port", "0"}), "");
        int port = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (port == 0 && std::chrono::steady_clock::now() < end) {
            for (const auto& event : rig.simEvents()) {
                if (event.value("ev", "") == "ptsl-listening") port = event.value("port", 0);
            }
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(port, 0);
        ptslPort = static_cast<std::uint16_t>(port);
        start();
        for (int i = 0; i < sessionTracks; ++i) model->trackMap.push_back("T00" + std::to_string(i + 1));
    }

    // One refresh, run to its end (a stalled call ends at its 3 s deadline).
    void refresh() {
        model->refreshFullNames();
        ASSERT_TRUE(pumpUntil(
            [&] {
                std::lock_guard lock(model->namesRefreshInFlight);
                return !model->namesRefreshRunning;
            },
            20s));
        loop.runReady();
    }

    int warnings() const {
        return static_cast<int>(std::count_if(model->logLines.begin(), model->logLines.end(),
                                              [](const std::string& l) { return l.rfind(warningStart, 0) == 0; }));
    }
    std::string warning() const {
        for (const auto& l : model->logLines) {
            if (l.rfind(warningStart, 0) == 0) return l;
        }
        return {};
    }
    std::vector<std::string> expectedNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < sessionTracks; ++i) names.push_back("Track " + std::to_string(i + 1));
        return names;
    }

    ReceiverRig rig;
};

TEST_P(PTSLFaults, WarnsOnceKeepsTheNamesAndReconnects) {
    refresh();
    ASSERT_EQ(model->trackMapFull, expectedNames());
    ASSERT_EQ(countLog(connectedLine), 1);
    const auto colours = model->trackMapColors;

    ASSERT_EQ(rig.control(std::string("ptsl-fail ") + GetParam().mode).rfind("ok", 0), 0u);
    refresh();
    refresh();
    EXPECT_EQ(warnings(), 1);
    EXPECT_NE(warning().find(GetParam().why), std::string::npos) << warning();
    EXPECT_EQ(model->trackMapFull, expectedNames());
    EXPECT_EQ(model->trackMapColors, colours);
    EXPECT_EQ(model->trackMap.size(), static_cast<std::size_t>(sessionTracks));
    EXPECT_FALSE(model->ptslOK);

    ASSERT_EQ(rig.control("ptsl-fail none").rfind("ok", 0), 0u);
    refresh();
    EXPECT_EQ(countLog(connectedLine), 2);
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(model->ptslOK);
    EXPECT_EQ(model->trackMapFull, expectedNames());
}

INSTANTIATE_TEST_SUITE_P(Modes, PTSLFaults,
                         ::testing::Values(FaultCase{"close", "PTSL"}, FaultCase{"goaway", "PTSL"},
                                           FaultCase{"stall", "PTSL response timed out"},
                                           FaultCase{"status4", "PTSL command failed"}),
                         [](const ::testing::TestParamInfo<FaultCase>& test) { return std::string(test.param.mode); });

}  // namespace
}  // namespace krv::test
