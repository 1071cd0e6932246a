/*
 * Checks what a phone gets for its hello: a short reply first, then the whole state, with the
 * track table held back if that client had it less than five seconds ago. The test clock is
 * advanced by hand, so no real time passes between hellos.
 */
#include <gtest/gtest.h>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

class Hello : public ModelFixture {};

TEST_F(Hello, RepliesThenSendsTheFullStateInOrderAndTheTableAtMostEveryFiveSeconds) {
    start();
    model->nameCache[0] = "Kick";
    model->trackMap = {"Kick", "Snr", "HiHt"};
    model->trackMapFull = {"Kick In", "Snare Top", "Hi-Hat"};
    model->bankOffset = 0;
    LoopbackPhone phone(phonePort());
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(phone.receive(), (Bytes{0x01, 0x7F}));
    auto state = pumpUntilQuiet(phone);
    std::vector<std::uint8_t> types;
    for (const auto& d : state) {
        // Repeats of a type in a row count once, so the comparison is about order, not about how
        // many datagrams a type needs.
        if (types.empty() || types.back() != d[1]) types.push_back(d[1]);
    }
    EXPECT_EQ(types, (std::vector<std::uint8_t>{16, 19, 18, 20, 21, 22, 23, 24, 25, 26, 28, 29, 27}));
    EXPECT_EQ(ofType(state, 27).size(), 3u);
    EXPECT_EQ(countLog("iOS connected: ::ffff:127.0.0.1"), 1);
    EXPECT_FALSE(model->snapshotTarget.has_value());

    clock.advance(3.0);
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(phone.receive(), (Bytes{0x01, 0x7F}));
    EXPECT_TRUE(ofType(pumpUntilQuiet(phone), 27).empty());
    // 3.0 + 2.1 is 5.1 s since the table was last sent, just past the limit.
    clock.advance(2.1);
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(phone.receive(), (Bytes{0x01, 0x7F}));
    EXPECT_EQ(ofType(pumpUntilQuiet(phone), 27).size(), 3u);
}

TEST_F(Hello, TheTableThrottlePrunesOldClientsOnceItHoldsSixtyFiveOfThem) {
    start();
    // 64 entries, 61 s old. The send below adds the 65th, which triggers the pruning and leaves
    // only the new one.
    for (int i = 0; i < 64; ++i) model->lastTableSnapshot[*ClientKey::fromText("10.0.0." + std::to_string(i), 1)] = clock.now() - 61;
    model->sendTrackTableIfDue(*ClientKey::fromText("127.0.0.1", 1));
    EXPECT_EQ(model->lastTableSnapshot.size(), 1u);
}

}  // namespace
}  // namespace krv::test
