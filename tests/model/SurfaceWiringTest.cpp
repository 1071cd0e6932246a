/*
 * Feeds raw MIDI packets from Pro Tools into the two surfaces and checks the model state and phone
 * messages that result. fromProTools delivers a packet and runs the main loop, so state can be
 * read as soon as it returns. Surface A stands for strips 0 to 7 and surface B for 8 to 15, while
 * transport and the ping counter follow surface A alone. Blinking, echo and ping rules are timed
 * by the manual clock, but phone traffic crosses a real loopback socket and is gathered until it
 * goes quiet. Tests with a phone drain it first, so that only later messages are judged.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/ModelFixture.h"

namespace krv::test {
namespace {

class SurfaceWiring : public ModelFixture {
protected:
    void SetUp() override { start(); }

    // B0 0C zone, B0 2C port|on: Pro Tools switching one LED.
    void led(MIDIBackendRecord& surface, int zone, int port, bool on) {
        // The zone has to come first, because the port byte is applied to the zone last chosen.
        // Zone 4, port 7, on becomes B0 0C 04 B0 2C 47.
        fromProTools(surface, {0xB0, 0x0C, static_cast<std::uint8_t>(zone), 0xB0, 0x2C,
                               static_cast<std::uint8_t>(port | (on ? 0x40 : 0))});
    }
    void muteLed(int strip, bool on) { led(*surfaceA, strip, 2, on); }
    // Two leading bytes are followed by three per strip, so strip 6 is read at index 20. The code
    // is 0 for off, 1 for on and 2 for blinking, worked out at the current clock time each time
    // the payload is built.
    std::uint8_t muteCode(int strip) { return model->buildSwitchPayload()[2 + 3 * strip]; }
};

TEST_F(SurfaceWiring, SurfaceBReportsLandOnStripsEightToFifteen) {
    // 0x3F and 0x7F join to 63 * 128 + 127 = 8191. Fader 0 of surface B is strip 8, and strip 0
    // must stay untouched.
    fromProTools(*surfaceB, {0xB0, 0x00, 0x3F, 0xB0, 0x20, 0x7F});
    EXPECT_DOUBLE_EQ(model->faders[8], 8191 / 16383.0);
    EXPECT_DOUBLE_EQ(model->faders[0], 0.0);
    fromProTools(*surfaceB, {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x02, 'K', 'i', 'c', 'k', 0xF7});
    EXPECT_EQ(model->nameCache[10], "Kick");
}

TEST_F(SurfaceWiring, FaderEchoIsHeldBackOnlyWhileThePhoneHoldsTheFaderAndMovedItRecently) {
    auto phone = ownerPhone();
    struct Case {
        bool touched;
        Seconds sinceCommand;
        bool echoed;
    };
    // A held fader moved 1.0 s ago keeps its echo back, while 2.0 s is long enough to let it
    // through. Without a touch even a move 0.1 s ago does not matter.
    const Case cases[] = {{true, 1.0, false}, {true, 2.0, true}, {false, 0.1, true}};
    for (const auto& c : cases) {
        model->stripTouched[3] = c.touched;
        model->lastClientFaderAt[3] = clock.now() - c.sinceCommand;
        fromProTools(*surfaceA, {0xB0, 0x03, 0x40, 0xB0, 0x23, 0x00});
        // The model takes the new position in every case; only the message to the phone is held
        // back.
        EXPECT_DOUBLE_EQ(model->faders[3], (0x40 << 7) / 16383.0);
        const auto faders = ofType(pumpUntilQuiet(*phone), 18);
        EXPECT_EQ(faders.size(), c.echoed ? 1u : 0u) << "touched=" << c.touched << " since=" << c.sinceCommand;
        if (c.echoed) {
            // 0x40 << 7 is 8192, or 0x2000, sent high byte first.
            EXPECT_EQ(faders[0], (Bytes{0x01, 18, 3, 0x20, 0x00}));
        }
    }
}

TEST_F(SurfaceWiring, NamesAreTrimmedAndARepeatOnlyStampsTheClock) {
    auto phone = ownerPhone();
    const Bytes vox{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x01, 'V', 'o', 'x', ' ', 0xF7};
    fromProTools(*surfaceA, vox);
    EXPECT_EQ(model->nameCache[1], "Vox");
    EXPECT_EQ(model->trackNames[1], "Vox");
    // The phone gets the name at its full four characters, trailing space included, although the
    // model stores it trimmed.
    EXPECT_EQ(ofType(pumpUntilQuiet(*phone), 16), (std::vector<Bytes>{{0x01, 16, 1, 'V', 'o', 'x', ' '}}));

    clock.advance(3.0);
    fromProTools(*surfaceA, vox);
    EXPECT_TRUE(ofType(pumpUntilQuiet(*phone), 16).empty());
    // nameClock is the mutex that guards the time stamp, not a clock.
    std::lock_guard lock(model->nameClock);
    EXPECT_DOUBLE_EQ(model->lastNameChange, clock.now());
}

TEST_F(SurfaceWiring, MuteBlinkNeedsTwoQuickChangesInARow) {
    // The first change only lights the LED. The second, 0.5 s later, makes the streak 1 and shows
    // plain off; the third makes two quick changes in a row and starts the blink.
    muteLed(0, true);
    clock.advance(0.5);
    muteLed(0, false);
    EXPECT_EQ(model->muteShortStreak[0], 1);
    EXPECT_EQ(muteCode(0), 0);
    clock.advance(0.5);
    muteLed(0, true);
    EXPECT_EQ(muteCode(0), 2);
    EXPECT_DOUBLE_EQ(model->muteBlinkUntil[0], clock.now() + 1.2);
    // No LED message arrives here. The blink runs out after 1.2 s by the clock alone, and the code
    // falls back to 1 because the LED was last reported on.
    clock.advance(1.21);
    EXPECT_EQ(muteCode(0), 1);

    // A LED that changes once a minute never blinks.
    for (int i = 0; i < 4; ++i) {
        clock.advance(60.0);
        muteLed(5, i % 2 == 0);
        EXPECT_EQ(model->muteShortStreak[5], 0);
    }
}

TEST_F(SurfaceWiring, RecordOffAfterQuickChangesHoldsTheBlinkForOnlyAShortWhile) {
    for (bool on : {true, false, true, false}) {
        led(*surfaceA, 4, 7, on);
        clock.advance(0.3);
    }
    // The loop moves the clock 0.3 s past the final change, so now - 0.3 is when the LED went off.
    // The blink may last only 0.4 s from there, not the 1.2 s seen when a mute comes on.
    EXPECT_DOUBLE_EQ(model->recBlinkUntil[4], clock.now() - 0.3 + 0.4);
}

TEST_F(SurfaceWiring, TheLastSoloGoingOffClearsEveryMuteBlink) {
    led(*surfaceA, 2, 3, true);
    for (bool on : {true, false, true}) {
        muteLed(6, on);
        clock.advance(0.4);
    }
    ASSERT_EQ(muteCode(6), 2);
    // Strip 6 was last told on, yet its code must drop to 0 rather than 1: the end of the last
    // solo clears the mute state along with the blink.
    led(*surfaceA, 2, 3, false);
    EXPECT_EQ(muteCode(6), 0);
    EXPECT_EQ(model->muteShortStreak[6], 0);
    EXPECT_EQ(countLog("← LED ch3 solo ON"), 1);
    EXPECT_EQ(countLog("← LED ch3 solo off"), 1);
}

TEST_F(SurfaceWiring, TransportComesFromSurfaceAOnlyAndTheBankZoneChangesNothing) {
    led(*surfaceB, 0x0E, 4, true);
    EXPECT_FALSE(model->transportPlaying);
    led(*surfaceA, 0x0E, 4, true);
    EXPECT_TRUE(model->transportPlaying);
    // In a strip zone port 1 is the select LED. Taking zone 0x0A for a strip number would wrongly
    // light strip 10, so all 16 entries are compared.
    led(*surfaceA, 0x0A, 1, true);
    EXPECT_EQ(model->selectCache, std::vector<bool>(16, false));
}

TEST_F(SurfaceWiring, MetersAreCappedAtTwelveOnTheMidiThread) {
    // The loop is deliberately not run: the value must be in the cache as soon as the packet has
    // been delivered. In 0x1F the high nibble picks the right side and the low one is level 15.
    ASSERT_TRUE(surfaceB->deliver(Bytes{0xA0, 0x03, 0x1F}));  // strip 3, right side, level 15
    std::lock_guard lock(model->meterLock);
    // Each strip has two neighbouring entries, left then right, so this is index 23.
    EXPECT_EQ(model->meterCache[(8 + 3) * 2 + 1], 12);
}

TEST_F(SurfaceWiring, PingsAreCountedTimedAndLoggedPerSurface) {
    fromProTools(*surfaceA, {0x90, 0x00, 0x00});
    EXPECT_EQ(model->pingCount, 1);
    EXPECT_DOUBLE_EQ(model->lastPing, clock.now());
    EXPECT_DOUBLE_EQ(model->firstPingAt, clock.now());
    EXPECT_EQ(countLog("♥ ping #1 received → replied (connection alive)"), 1);

    // A second ping after 1 s belongs to the same connection, so the start time must not move
    // although the counter does.
    const TimeStamp connectedAt = clock.now();
    clock.advance(1.0);
    fromProTools(*surfaceA, {0x90, 0x00, 0x00});
    EXPECT_DOUBLE_EQ(model->firstPingAt, connectedAt);  // no pause: same connection

    fromProTools(*surfaceB, {0x90, 0x00, 0x00});
    EXPECT_DOUBLE_EQ(model->lastPingB, clock.now());
    EXPECT_EQ(model->pingCount, 2);  // surface A's counter only
    EXPECT_EQ(countLog("[9-16] ♥ ping #1 received → replied (connection alive)"), 1);
    EXPECT_EQ(surfaceB->sent().back(), (Bytes{0x90, 0x00, 0x7F}));
}

// Pro Tools sends B0 2C 2p when a track's automation goes to Read and once per track as a session
// opens: no LED may change, on the model or on the phone.
TEST_F(SurfaceWiring, AStateNibbleOtherThanOnOrOffLeavesEveryStripLedAsItWas) {
    auto phone = ownerPhone();
    for (const int port : {1, 2, 3, 7}) led(*surfaceA, 4, port, true);
    pumpUntilQuiet(*phone);
    // These are all the high nibbles of a MIDI data byte except 0x00 (off) and 0x40 (on). The LEDs
    // were lit first, so a state wrongly read as off would show.
    for (const std::uint8_t state : {0x10, 0x20, 0x30, 0x50, 0x60, 0x70}) {
        for (const int port : {1, 2, 3, 7}) {
            fromProTools(*surfaceA, {0xB0, 0x0C, 0x04, 0xB0, 0x2C, static_cast<std::uint8_t>(state | port)});
        }
    }
    EXPECT_TRUE(model->selectCache[4]);
    EXPECT_TRUE(model->muteRawOn[4]);
    EXPECT_TRUE(model->soloCache[4]);
    EXPECT_TRUE(model->recRawOn[4]);
    const auto sent = pumpUntilQuiet(*phone);
    // start() cancelled the periodic timers, so no routine resend of the switches can appear among
    // these messages.
    EXPECT_TRUE(ofType(sent, 19).empty() && ofType(sent, 23).empty()) << "the phone was told of an LED change";
}

// The model counts what the engine answered as a ping, wherever it stood in the packet.
TEST_F(SurfaceWiring, PingsAreCountedHoweverTheyArrive) {
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        int pings;
    };
    // A repeated status byte may be left out, so 90 followed by four zeros holds two pings. A new
    // status byte also ends an unfinished message, and a message may continue in the next packet.
    const Case cases[] = {
        {"two pings by running status", {{0x90, 0x00, 0x00, 0x00, 0x00}}, 2},
        {"after a stray F0", {{0xF0, 0x01}, {0x90, 0x00, 0x00}}, 1},
        {"after a controller cut short", {{0xB0, 0x0C, 0x90, 0x00, 0x00}}, 1},
        {"split over two packets", {{0x90}, {0x00, 0x00}}, 1},
        {"other notes are not pings", {{0x90, 0x00, 0x7F, 0x90, 0x01, 0x00}}, 0},
    };
    // The model's counter is not reset between cases, so the expected number is a running total.
    int total = 0;
    for (const auto& c : cases) {
        clock.advance(5.0);
        for (const auto& packet : c.packets) fromProTools(*surfaceA, packet);
        total += c.pings;
        EXPECT_EQ(model->pingCount, total) << c.name;
        if (c.pings > 0) {
            EXPECT_DOUBLE_EQ(model->lastPing, clock.now()) << c.name;
        }
    }
}

TEST_F(SurfaceWiring, DisplayCharactersBecomeUnicodeNamesCutWholeForTheStripMessage) {
    auto phone = ownerPhone();
    // One message carries two strips, each a strip number and four characters: strip 2 ends with
    // 0x0F, shown as é, and 0x03 then begins the next strip.
    fromProTools(*surfaceA, {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x02, 'C', 'a', 'f', 0x0F,
                             0x03, 0x01, 'V', 'x', ' ', 0xF7});
    EXPECT_EQ(model->nameCache[2], "Café");
    EXPECT_EQ(model->nameCache[3], "↑Vx");
    // The strip message has room for four bytes of UTF-8. "Caf" leaves one, but é needs two, so it
    // is dropped whole and a space fills the gap. The arrow takes three bytes, which leaves room
    // for V alone.
    EXPECT_EQ(ofType(pumpUntilQuiet(*phone), 16),
              (std::vector<Bytes>{{0x01, 16, 2, 'C', 'a', 'f', ' '}, {0x01, 16, 3, 0xE2, 0x86, 0x91, 'V'}}));
}

// A state that is not an LED state is worth one line while diagnosing: standard output only,
// once per state and surface, and nothing without KRV_DEBUG.
class SurfaceWiringDebug : public SurfaceWiring {
protected:
    void SetUp() override {
        // Has to be set before the base SetUp, which starts the model with a copy of the
        // environment.
        environment["KRV_DEBUG"] = "";
        SurfaceWiring::SetUp();
    }
    void sendStates() {
        // Surface A repeats two states, 2 on port 2 and 3 on port 1, three times over, which may
        // print two lines. Surface B then sends state 2 and must get a line of its own, making
        // three.
        for (int i = 0; i < 3; ++i) fromProTools(*surfaceA, {0xB0, 0x0C, 0x01, 0xB0, 0x2C, 0x22, 0xB0, 0x2C, 0x31});
        fromProTools(*surfaceB, {0xB0, 0x0C, 0x01, 0xB0, 0x2C, 0x22});
    }
    std::vector<std::string> stateLines(std::size_t from) const {
        std::vector<std::string> out;
        const auto lines = stdoutLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find("LED state") != std::string::npos) out.push_back(lines[i]);
        }
        return out;
    }
};

TEST_F(SurfaceWiringDebug, AStateNibbleIsPrintedOncePerStateAndSurface) {
    const auto logBefore = model->logLines;
    // Start-up may already have printed lines, so only those after this point are searched.
    const std::size_t before = stdoutLines().size();
    sendStates();
    const auto lines = stateLines(before);
    ASSERT_EQ(lines.size(), 3u);
    // Searching backwards from position 0 tests whether the line starts with the prefix that marks
    // surface B.
    EXPECT_EQ(lines[2].rfind("[9-16] ", 0), 0u) << lines[2];
    EXPECT_EQ(model->logLines, logBefore) << "never in the activity log";
}

TEST_F(SurfaceWiring, WithoutKrvDebugAStateNibblePrintsNothing) {
    const std::size_t before = stdoutLines().size();
    fromProTools(*surfaceA, {0xB0, 0x0C, 0x01, 0xB0, 0x2C, 0x22});
    const auto lines = stdoutLines();
    EXPECT_TRUE(std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                             [](const std::string& l) { return l.find("LED state") != std::string::npos; }));
}

}  // namespace
}  // namespace krv::test
