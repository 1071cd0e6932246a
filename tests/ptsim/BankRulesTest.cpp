// Bank arithmetic of the simulated Pro Tools: a fault here would make every bank-tracking test of
// the receiver chase a host that banks wrongly, so the ends of the session are pinned down here.
#include <gtest/gtest.h>

#include "BankRules.h"

namespace krv::ptsim {
namespace {

struct Case {
    int position;
    int port;
    int width;
    int shown;
    int expected;
};

constexpr int kChBack = 0, kBankBack = 1, kChFwd = 2, kBankFwd = 3;

TEST(BankRules, StepsLandOnMultiplesAndStopAtTheEnds) {
    const Case cases[] = {
        // 20 tracks, 8 strips: banks at 0, 8, 16; the last bank shows four blank strips.
        {0, kBankFwd, 8, 20, 8},
        {8, kBankFwd, 8, 20, 16},
        {16, kBankFwd, 8, 20, 16},  // no bank starts at 24
        {12, kBankFwd, 8, 20, 16},  // from between banks to the next multiple
        {13, kBankBack, 8, 20, 8},  // from between banks to the multiple below
        {16, kBankBack, 8, 20, 8},
        {8, kBankBack, 8, 20, 0},
        {0, kBankBack, 8, 20, 0},
        {11, kChFwd, 8, 20, 12},
        {12, kChFwd, 8, 20, 12},  // the last track already sits on the last strip
        {16, kChFwd, 8, 20, 16},
        {16, kChBack, 8, 20, 15},
        {0, kChBack, 8, 20, 0},
        // A session that fits the window never moves forward.
        {0, kBankFwd, 8, 5, 0},
        {0, kChFwd, 8, 5, 0},
        {0, kBankFwd, 8, 8, 0},
        {0, kBankFwd, 8, 9, 8},
        // Both surfaces: the window is 16 wide.
        {0, kBankFwd, 16, 40, 16},
        {16, kBankFwd, 16, 40, 32},
        {32, kBankFwd, 16, 40, 32},
        {32, kBankBack, 16, 40, 16},
        {23, kChFwd, 16, 40, 24},
        {24, kChFwd, 16, 40, 24},
        // Empty session and ports outside 0-3.
        {0, kBankFwd, 8, 0, 0},
        {8, 4, 8, 20, 8},
        {8, -1, 8, 20, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bankStep(c.position, c.port, c.width, c.shown), c.expected)
            << "position " << c.position << " port " << c.port << " width " << c.width << " shown " << c.shown;
    }
}

TEST(BankRules, DirectPositionStaysOnATrack) {
    EXPECT_EQ(clampBankPosition(-3, 20), 0);
    EXPECT_EQ(clampBankPosition(25, 20), 19);
    EXPECT_EQ(clampBankPosition(5, 0), 0);
}

}  // namespace
}  // namespace krv::ptsim
