/*
 * Exercises phone datagrams twice: once through the decoder alone, then through a running model.
 * The decoding tests hand byte vectors straight to phone::decodeCommand and need no fixture. The
 * other tests pass datagrams to handleUDP without a socket, then compare the MIDI packets recorded
 * by the two surfaces, and the model's own fields, with what the command should cause. Surfaces
 * keep what they sent since the start, so a test that compares a whole sequence first notes how
 * many packets were already there.
 */
#include <gtest/gtest.h>

#include "model/ModelFixture.h"
#include "model/PhoneCommand.h"

namespace krv::test {
namespace {

// Group lengths follow from the count byte. A group mute takes 4 bytes plus 2 per member, so n = 2
// needs 8. Group faders take 3 bytes plus 4 per entry, so one entry fits in exactly 7 bytes and
// two would need 11.
TEST(PhoneCommandDecoding, LengthAndValueRules) {
    struct Case {
        Bytes datagram;
        bool decoded;
    };
    const Case cases[] = {
        {{0x01}, false},                                   // too short to be framed
        {{0x02, 0x01, 0x03, 0x3F, 0xFF}, false},           // wrong marker
        {{0x01, 0x26}, false},                             // type 38: ignored
        {{0x01, 0x10}, false},                             // type 16: ignored
        {{0x01, 0x01, 0x03, 0x3F}, false},                 // fader move needs 5 bytes
        {{0x01, 0x01, 0x03, 0x3F, 0xFF}, true},
        {{0x01, 0x07, 0x02}, false},                       // V-pot needs 4
        {{0x01, 0x0F, 0x02, 0x06}, false},                 // mode switch 6
        {{0x01, 0x0F, 0x10, 0x03}, false},                 // strip 16
        {{0x01, 0x0F, 0x0C, 0x03}, true},
        {{0x01, 0x21, 0x01, 0x02, 0x00, 0x05, 0x01}, false},  // n = 2 but only 7 bytes
        {{0x01, 0x23, 0x01, 0x00, 0x05, 0x10, 0x00}, true},   // group faders, one entry in 7 bytes
        {{0x01, 0x23, 0x02, 0x00, 0x05, 0x10, 0x00}, false},
        {{0x01, 0x24, 0x00, 0x05}, false},                 // capture needs 5
        {{0x01, 0x25}, true},                              // take-over
        {{0x01, 0x00}, true},                              // hello without token
    };
    for (const auto& c : cases) {
        // The one-byte case has no type byte, so the message prints -1 for it instead of reading
        // past the end.
        EXPECT_EQ(phone::decodeCommand(c.datagram).has_value(), c.decoded)
            << "type " << (c.datagram.size() > 1 ? int(c.datagram[1]) : -1) << " length " << c.datagram.size();
    }
}

TEST(PhoneCommandDecoding, CarriesItsValues) {
    // Members are 16-bit, high byte first: 00 05 is 5 and 01 00 is 256. The second one would come
    // out wrong if only one byte were read or the bytes were swapped.
    auto mute = phone::decodeCommand(Bytes{0x01, 0x21, 0x01, 0x02, 0x00, 0x05, 0x01, 0x00});
    ASSERT_TRUE(mute);
    const auto& group = std::get<phone::GroupMuteSolo>(*mute);
    EXPECT_FALSE(group.solo);
    EXPECT_TRUE(group.enable);
    EXPECT_EQ(group.members, (std::vector<int>{5, 256}));

    // The turn is a signed byte: 0xFD is 253 unsigned, and 253 - 256 = -3.
    auto turn = phone::decodeCommand(Bytes{0x01, 0x07, 0x02, 0xFD});
    EXPECT_EQ(std::get<phone::VpotTurn>(*turn).delta, -3);

    // 0x3FFF is 16383, the top of the 14-bit range, hence 1.0. The extra 0xEE after the one
    // announced entry is ignored and does not make the datagram invalid.
    auto faders = phone::decodeCommand(Bytes{0x01, 0x23, 0x01, 0x00, 0x05, 0x3F, 0xFF, 0xEE});
    EXPECT_EQ(std::get<phone::GroupFaders>(*faders).entries, (std::vector<std::pair<int, double>>{{5, 1.0}}));
}

class PhoneCommands : public ModelFixture {
protected:
    void SetUp() override { start(); }
    // Calls the handler directly with a fixed sender address, so there is no network delay to wait
    // for. Running the loop afterwards completes work posted to it before the test looks at the
    // results.
    void fromPhone(const Bytes& datagram) {
        model->handleUDP(datagram, *ClientKey::fromText("127.0.0.1", 5000));
        loop.runReady();
    }
    // `before` must be an earlier packet count of the same surface. The list is fetched once into
    // a local so that both iterators belong to the same vector.
    std::vector<Bytes> sentSince(MIDIBackendRecord& surface, std::size_t before) {
        auto all = surface.sent();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
};

TEST_F(PhoneCommands, FaderMovesReachTheRightSurfaceAndTheModel) {
    struct Case {
        Bytes datagram;
        MIDIBackendRecord* surface;
        std::vector<Bytes> midi;
        int strip;
    };
    // The 14-bit value is split into two 7-bit halves, the low half going to the controller 0x20
    // higher. For strip 9, 0x1FFF is 8191: high 0x3F, low 0x7F, sent to surface B as its fader 9 -
    // 8 = 1.
    const Case cases[] = {
        {{0x01, 0x01, 0x03, 0x3F, 0xFF}, surfaceA.get(), {{0xB0, 0x03, 0x7F}, {0xB0, 0x23, 0x7F}}, 3},
        {{0x01, 0x01, 0x09, 0x1F, 0xFF}, surfaceB.get(), {{0xB0, 0x01, 0x3F}, {0xB0, 0x21, 0x7F}}, 9},
        {{0x01, 0x01, 0x14, 0x1F, 0xFF}, surfaceB.get(), {}, -1},  // strip 20 reaches nothing
    };
    for (const auto& c : cases) {
        const auto before = c.surface->sent().size();
        // Moves time on so that a stamp left by an earlier case cannot pass for this one's.
        clock.advance(1.0);
        fromPhone(c.datagram);
        EXPECT_EQ(sentSince(*c.surface, before), c.midi);
        if (c.strip >= 0) {
            EXPECT_DOUBLE_EQ(model->faders[c.strip], ((c.datagram[3] << 8) | c.datagram[4]) / 16383.0);
            EXPECT_DOUBLE_EQ(model->lastClientFaderAt[c.strip], clock.now());
        }
    }
}

// Framed means a 0x01 marker followed by a type byte. The stamp does not depend on decoding: type
// 0x26 and the short fader move both yield no command, yet both count.
TEST_F(PhoneCommands, EveryFramedDatagramIsASignOfLifeAndNothingElseIs) {
    const TimeStamp start = model->lastUDP;
    fromPhone({0x01});
    fromPhone({0x02, 0x01, 0x03, 0x3F, 0xFF});
    EXPECT_DOUBLE_EQ(model->lastUDP, start);
    fromPhone({0x01, 0x26});
    EXPECT_DOUBLE_EQ(model->lastUDP, clock.now());
    clock.advance(1.0);
    fromPhone({0x01, 0x01, 0x03, 0x3F});  // too short, still framed
    EXPECT_DOUBLE_EQ(model->lastUDP, clock.now());
}

// Strip 10 is the third strip of surface B. Only the last packet is compared: port 0 with the on
// bit 0x40 for the touch, and without it for the release.
TEST_F(PhoneCommands, TouchAndReleaseHoldTheStrip) {
    fromPhone({0x01, 0x02, 0x0A});
    EXPECT_TRUE(model->stripTouched[10]);
    EXPECT_EQ(surfaceB->sent().back(), (Bytes{0xB0, 0x2F, 0x40}));
    fromPhone({0x01, 0x03, 0x0A});
    EXPECT_FALSE(model->stripTouched[10]);
    EXPECT_EQ(surfaceB->sent().back(), (Bytes{0xB0, 0x2F, 0x00}));
}

TEST_F(PhoneCommands, SwitchPressesGoToTheStripsZoneAndReleaseLater) {
    struct Case {
        std::uint8_t type;
        std::uint8_t strip;
        MIDIBackendRecord* surface;
        std::uint8_t zone;
        std::uint8_t port;
    };
    // The zone is the strip modulo 8 and the port depends on the command type. Strip 9 with type 5
    // gives zone 1 on surface B and port 3, pressed as 0x43.
    const Case cases[] = {{4, 2, surfaceA.get(), 2, 2}, {5, 9, surfaceB.get(), 1, 3}, {6, 15, surfaceB.get(), 7, 7},
                          {13, 0, surfaceA.get(), 0, 1}};
    for (const auto& c : cases) {
        const auto before = c.surface->sent().size();
        fromPhone({0x01, c.type, c.strip});
        EXPECT_EQ(sentSince(*c.surface, before),
                  (std::vector<Bytes>{{0xB0, 0x0F, c.zone}, {0xB0, 0x2F, static_cast<std::uint8_t>(0x40 + c.port)}}));
        EXPECT_DOUBLE_EQ(background.delays().back(), 0.06);
        // The release sits in the background queue until it is run here. It repeats the port
        // without 0x40.
        background.runAll();
        EXPECT_EQ(c.surface->sent().back(), (Bytes{0xB0, 0x2F, c.port}));
    }
    // Strip 16 is the first one past both surfaces, so neither may receive anything.
    const auto beforeA = surfaceA->sent().size();
    const auto beforeB = surfaceB->sent().size();
    fromPhone({0x01, 0x04, 16});
    EXPECT_EQ(surfaceA->sent().size(), beforeA);
    EXPECT_EQ(surfaceB->sent().size(), beforeB);
}

TEST_F(PhoneCommands, PanSeekCoarseJumpThenFineBurstsUntilTheRingArrives) {
    model->panPos[0][3] = 3;
    const auto before = surfaceA->sent().size();
    fromPhone({0x01, 0x09, 0x03, 0x09});
    auto sent = sentSince(*surfaceA, before);
    ASSERT_EQ(sent.size(), 54u);
    EXPECT_EQ(sent.front(), (Bytes{0xB0, 0x43, 0x41}));
    // The ring reports 8: the next step sends a burst of three.
    fromProTools(*surfaceA, {0xB0, 0x13, 0x08});
    // The next seek step falls due in real time, so the test sleeps and then runs the loop rather
    // than moving the manual clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.runReady();
    EXPECT_EQ(sentSince(*surfaceA, before).size(), 57u);
    fromProTools(*surfaceA, {0xB0, 0x13, 0x09});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.runReady();
    // The ring now shows the target 9, so the seek ends and the total stays at 54 + 3 = 57.
    EXPECT_FALSE(model->panSeekTarget[3].has_value());
    EXPECT_EQ(sentSince(*surfaceA, before).size(), 57u);

    // Out of range: ignored.
    fromPhone({0x01, 0x09, 0x03, 0x00});
    // Position 12 is too high just as 0 is too low, and 0x10 is a strip past the last one.
    fromPhone({0x01, 0x09, 0x03, 0x0C});
    fromPhone({0x01, 0x09, 0x10, 0x05});
    EXPECT_EQ(sentSince(*surfaceA, before).size(), 57u);
}

TEST_F(PhoneCommands, TwoPanHalfTogglesReturnEverythingAndPressPanFourTimes) {
    fromPhone({0x01, 0x08});
    EXPECT_TRUE(model->panRightMode);
    EXPECT_TRUE(model->panRight);
    EXPECT_TRUE(model->hui->panRightSide());
    fromPhone({0x01, 0x08});
    EXPECT_FALSE(model->panRightMode);
    EXPECT_FALSE(model->hui->panRightSide());
    EXPECT_FALSE(model->huiB->panRightSide());
    // 0x42 is port 2 with the on bit, so releases are not counted. The zone is not looked at,
    // which is enough here because the test makes no mute press, whose port is also 2.
    const auto isPanPress = [](const Bytes& b) { return b == Bytes{0xB0, 0x2F, 0x42}; };
    const auto sentA = surfaceA->sent();
    const auto sentB = surfaceB->sent();
    EXPECT_EQ(std::count_if(sentA.begin(), sentA.end(), isPanPress), 2);
    EXPECT_EQ(std::count_if(sentB.begin(), sentB.end(), isPanPress), 2);
    EXPECT_EQ(countLog("← Pan mode: Pan Right"), 1);
    EXPECT_EQ(countLog("← Pan mode: Pan Left"), 1);
}

}  // namespace
}  // namespace krv::test
