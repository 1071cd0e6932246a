// The simulator's quirks mode: what it adds to and how it packs the tidy host's output, and the
// display character set it writes special characters with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Desk.h"
#include "DisplayCharset.h"
#include "Quirks.h"

namespace krv::ptsim {
namespace {

constexpr int kA = 0;

// The packets to one surface read back as single messages: running status expanded, every slot of
// a display message as a message of its own.
std::vector<Bytes> messages(const std::vector<Bytes>& packets) {
    std::vector<Bytes> out;
    for (const Bytes& p : packets) {
        if (p.empty()) continue;
        if (p[0] == 0xF0) {
            for (std::size_t at = 7; at + 5 < p.size(); at += 5) {
                Bytes one(p.begin(), p.begin() + 7);
                one.insert(one.end(), p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(at + 5));
                one.push_back(0xF7);
                out.push_back(std::move(one));
            }
            continue;
        }
        for (std::size_t at = 1; at + 1 < p.size(); at += 2) out.push_back({p[0], p[at], p[at + 1]});
    }
    return out;
}

class QuirksTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSpecialCharacterScribbles(session);
        desk = std::make_unique<Desk>(session, DeskOptions{});
    }

    // One round of the desk's output through the quirks: the packets to surface A.
    template <class F>
    std::vector<Bytes> send(F&& act) {
        Outbox out;
        act(out);
        quirks.apply(*desk, out);
        std::vector<Bytes> packets;
        for (auto& m : out.midi) {
            if (m.surface == kA) packets.push_back(m.bytes);
        }
        return packets;
    }
    std::vector<Bytes> comeOnline() {
        return send([&](Outbox& out) { desk->receive(kA, PingReply{}, now, out); });
    }

    Session session = Session::generated(20);
    std::unique_ptr<Desk> desk;
    HostQuirks quirks;
    double now = 100;
};

TEST_F(QuirksTest, ControllerRunsGoOutWithRunningStatus) {
    const auto packets = comeOnline();
    // Every packet of channel messages carries its status once: no second status byte inside.
    int packed = 0;
    for (const Bytes& p : packets) {
        if (p[0] == 0xF0) continue;
        EXPECT_EQ(p.size() % 2, 1u);
        EXPECT_TRUE(std::none_of(p.begin() + 1, p.end(), [](std::uint8_t b) { return b >= 0x80; }));
        packed += p.size() > 3;
    }
    EXPECT_GT(packed, 0);
    // A fader pair as Pro Tools sends it: B0 0z hi 2z lo.
    const auto moved = send([&](Outbox& out) { desk->receive(kA, FaderMove{2, 8192}, now, out); });
    EXPECT_EQ(moved, (std::vector<Bytes>{{0xB0, 0x02, 0x40, 0x22, 0x00}}));
}

TEST_F(QuirksTest, SessionOpenSendsStateNibblesAfterTheLedsAndTheRelaysOff) {
    const auto all = messages(comeOnline());
    for (int strip = 0; strip < kStripsPerSurface; ++strip) {
        const Bytes zone{0xB0, 0x0C, static_cast<std::uint8_t>(strip)};
        const Bytes states[] = {{0xB0, 0x2C, 0x21}, {0xB0, 0x2C, 0x22}, {0xB0, 0x2C, 0x23}, {0xB0, 0x2C, 0x27}};
        // The last zone select of the strip is followed by the four states, after its LEDs.
        const auto last = std::find_end(all.begin(), all.end(), &zone, &zone + 1);
        ASSERT_NE(last, all.end()) << strip;
        ASSERT_GE(all.end() - last, 5) << strip;
        EXPECT_TRUE(std::equal(std::begin(states), std::end(states), last + 1)) << strip;
        EXPECT_LT(std::find(all.begin(), all.end(), zone), last) << "the strip's LEDs come first";
    }
    const std::vector<Bytes> relays{{0xB0, 0x0C, 0x1D}, {0xB0, 0x2C, 0x00}, {0xB0, 0x2C, 0x01}};
    EXPECT_NE(std::search(all.begin(), all.end(), relays.begin(), relays.end()), all.end());
}

TEST_F(QuirksTest, DisplaysGoOutTwoSlotsAtATimeWithSpecialCharacters) {
    const auto packets = comeOnline();
    std::vector<std::size_t> sizes;
    for (const Bytes& p : packets) {
        if (p[0] == 0xF0) sizes.push_back(p.size());
    }
    EXPECT_EQ(sizes, std::vector<std::size_t>(4, 18u)) << "eight strips in four two-slot messages";
    const auto all = messages(packets);
    // Track 5 on strip 4: é005, the é as the display's 0x0F.
    EXPECT_NE(std::find(all.begin(), all.end(), Bytes{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x04, 0x0F, '0', '0', '5', 0xF7}),
              all.end());
}

TEST_F(QuirksTest, RingsCarryAModeAndEveryOtherPingIsANoteOff) {
    for (const Bytes& m : messages(comeOnline())) {
        if (m[0] == 0xB0 && m[1] >= 0x10 && m[1] <= 0x17) {
            EXPECT_EQ(m[2] & 0x30, 0x10) << int(m[1]);
        }
    }
    std::vector<Bytes> pings;
    for (int i = 0; i < 4; ++i) {
        now += 1.1;
        for (const Bytes& p : send([&](Outbox& out) { desk->tick(now, out); })) {
            if (p.size() == 3 && p[1] == 0x00 && p[2] == 0x00) pings.push_back(p);
        }
    }
    EXPECT_EQ(pings, (std::vector<Bytes>{{0x90, 0, 0}, {0x80, 0, 0}, {0x90, 0, 0}, {0x80, 0, 0}}));
}

TEST_F(QuirksTest, AModeChangeToReadSendsTheStripsStates) {
    comeOnline();
    const auto packets = send([&](Outbox& out) {
        desk->receive(kA, SwitchEdge{3, 4, true}, now, out);  // AUTO held on strip 3
        desk->receive(kA, SwitchEdge{0x18, 2, true}, now, out);  // read
    });
    const auto all = messages(packets);
    const std::vector<Bytes> states{{0xB0, 0x0C, 0x03}, {0xB0, 0x2C, 0x21}, {0xB0, 0x2C, 0x22}, {0xB0, 0x2C, 0x23}, {0xB0, 0x2C, 0x27}};
    EXPECT_NE(std::search(all.begin(), all.end(), states.begin(), states.end()), all.end());
}

TEST(DisplayCharset, TextBecomesFourDisplayBytes) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"Kick", {'K', 'i', 'c', 'k'}},
        {"Vx", {'V', 'x', ' ', ' '}},
        {"TooLong", {'T', 'o', 'o', 'L'}},
        {"é005", {0x0F, '0', '0', '5'}},
        {"→←↑↓", {0x02, 0x04, 0x01, 0x03}},
        {"░℃℉ß", {0x7F, 0x1B, 0x1C, 0x1D}},
        {"ìÄ£¥", {0x00, 0x15, 0x1E, 0x1F}},
        {"ñab\x01", {' ', 'a', 'b', ' '}},  // not on the display: spaces
    };
    for (const auto& c : cases) EXPECT_EQ(huiDisplayBytes(c.text), c.bytes) << c.text;
}

TEST(GeneratedSessionQuirks, EveryFifthScribbleStartsWithASpecialCharacter) {
    Session session = Session::generated(12);
    addSpecialCharacterScribbles(session);
    EXPECT_EQ(session.tracks()[3].scribble, "T004");
    EXPECT_EQ(session.tracks()[4].scribble, "é005");
    EXPECT_EQ(session.tracks()[9].scribble, "→010");
}

}  // namespace
}  // namespace krv::ptsim
