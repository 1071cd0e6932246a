// The phone link end to end: phones on loopback, the receiver executable, and the simulated Pro Tools
// over a private JACK server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "integration/BankSessionHarness.h"

namespace krv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const Bytes helloWithToken(std::uint8_t token) { return {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, token}; }

// Seconds of the day from the simulator's time stamp ("…T10:59:01.123456Z").
double secondsOf(const json& event) {
    const std::string t = event.value("t", "");
    const auto at = t.find('T');
    if (at == std::string::npos) return 0;
    return std::stod(t.substr(at + 1, 2)) * 3600 + std::stod(t.substr(at + 4, 2)) * 60 + std::stod(t.substr(at + 7));
}

class PhoneLinkOverJack : public ::testing::Test {
protected:
    void startWith(int surfaces) {
        SimOptions options;
        options.tracks = 5;
        options.surfaces = surfaces;
        const std::string why = session.start(options);
        ASSERT_EQ(why, "") << why;
        // The first scan of a session that fits one window is short; the tests start after it.
        ASSERT_TRUE(session.waitLine("✓ Mapped all 5 tracks", 30s));
    }

    // The first simulator event from `from` on that matches, waiting up to the deadline.
    std::optional<json> simEvent(std::size_t from, const std::function<bool(const json&)>& match,
                                 std::chrono::milliseconds deadline = 5s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto events = session.simEvents();
            for (std::size_t i = from; i < events.size(); ++i) {
                if (match(events[i])) return events[i];
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            session.idle(50ms);
        }
    }

    // Sends a hello from another phone and returns the answer to it (hello reply or busy); an owner
    // also receives the feedback stream, which is passed over.
    static std::optional<Bytes> ask(LoopbackPhone& phone, const Bytes& datagram) {
        phone.send(datagram);
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            auto got = phone.receive(500ms);
            if (got && got->size() == 2 && ((*got)[1] == 0x7F || (*got)[1] == 0x7D)) return got;
        }
        return std::nullopt;
    }

    BankSession session;
};

TEST_F(PhoneLinkOverJack, FadersSwitchesAndNamesFlowBothWays) {
    startWith(1);
    // Hello: the reply, then the strips' names from Pro Tools. The hello is sent here, so its reply
    // comes after `from` whatever the scan's last burst left in flight.
    const auto from = session.phoneCount();
    session.phoneSend({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(session.phoneWait(
        [](const std::vector<Bytes>& got) {
            return std::any_of(got.begin(), got.end(), [](const Bytes& d) {
                return d == Bytes{0x01, 16, 0, 'T', '0', '0', '1'};
            });
        },
        10s, from));
    // The phone has been saying hello while the scan ran (waitLine keeps it alive), so its hello
    // reply may precede `from`; the names after it need no new hello.
    EXPECT_GE(ofType(session.phoneReceived(), 0x7F).size(), 1u);

    // A phone fader move reaches Pro Tools as the controller pair of strip 3.
    auto events = session.eventCount();
    session.phoneSend({0x01, 0x01, 0x03, 0x3F, 0xFF});
    auto fader = simEvent(events, [](const json& e) {
        return e["ev"] == "fader" && e["strip"] == 3 && e["value"] == 16383;
    });
    ASSERT_TRUE(fader);

    // A fader moved in Pro Tools reaches the phone as a type-18 message.
    const auto before = session.phoneCount();
    ASSERT_EQ(session.control("fader 2 0.5").rfind("ok", 0), 0u);
    EXPECT_TRUE(session.phoneWait(
        [](const std::vector<Bytes>& got) {
            return std::any_of(got.begin(), got.end(),
                               [](const Bytes& d) { return d == Bytes{0x01, 18, 2, 0x1F, 0xFF}; });
        },
        5s, before));

    // A mute press is released 60 ms later.
    events = session.eventCount();
    session.phoneSend({0x01, 0x04, 0x02});
    auto press = simEvent(events, [](const json& e) { return e["ev"] == "mute" && e["strip"] == 2; });
    ASSERT_TRUE(press);
    auto release = simEvent(events, [](const json& e) {
        return e.value("strip", -1) == 2 && e.value("port", -1) == 2 && e.value("pressed", true) == false;
    });
    ASSERT_TRUE(release);
    // The receiver releases 60 ms after the press. The simulator stamps an event when its thread
    // handles it, which two busy cores can delay by tens of milliseconds, so the lower bound only
    // tells a held press from one released at once (a period or two).
    const double held = secondsOf(*release) - secondsOf(*press);
    EXPECT_GE(held, 0.03);
    EXPECT_LT(held, 0.5);
}

TEST_F(PhoneLinkOverJack, ASecondPhoneIsBusyUntilItTakesOverAndItsTokenFollowsItToANewPort) {
    startWith(1);
    session.idle(1500ms);  // the session's own phone is the owner now
    LoopbackPhone second(session.phonePort());
    EXPECT_EQ(ask(second, helloWithToken(7)), (Bytes{0x01, 0x7D}));
    second.send({0x01, 0x25});  // take-over request
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ask(second, helloWithToken(7)), (Bytes{0x01, 0x7F}));

    // The same token from another source port takes the ownership along at once.
    LoopbackPhone moved(session.phonePort());
    EXPECT_EQ(ask(moved, helloWithToken(7)), (Bytes{0x01, 0x7F}));
    // The session's phone, no longer the owner, is told so.
    session.phoneSend({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(session.phoneWait(
        [](const std::vector<Bytes>& got) {
            return std::any_of(got.begin(), got.end(), [](const Bytes& d) { return d == Bytes{0x01, 0x7D}; });
        },
        3s, session.phoneCount()));
}

TEST_F(PhoneLinkOverJack, SurfaceBWidensTheWindowAndAnOwnerChangeReleasesItsHeldFader) {
    startWith(1);
    auto before = session.phoneCount();
    ASSERT_EQ(session.control("surface-b on").rfind("ok", 0), 0u);
    ASSERT_TRUE(session.waitLine("✓ Second surface connected → 16-ch window", 10s));
    EXPECT_TRUE(session.phoneWait(
        [](const std::vector<Bytes>& got) {
            return std::any_of(got.begin(), got.end(),
                               [](const Bytes& d) { return d.size() == 7 && d[1] == 22 && d[6] == 16; });
        },
        5s, before));

    // The owner holds strip 10, surface B's strip 2; another phone takes over.
    auto events = session.eventCount();
    session.phoneSend({0x01, 0x02, 0x0A});
    ASSERT_TRUE(simEvent(events, [](const json& e) {
        return e["ev"] == "touch" && e["surface"] == "B" && e["strip"] == 2;
    }));
    LoopbackPhone second(session.phonePort());
    second.send({0x01, 0x25});
    events = session.eventCount();
    EXPECT_TRUE(simEvent(events, [](const json& e) {
        return e["ev"] == "release" && e["surface"] == "B" && e["strip"] == 2;
    }));
}

// The simulator as real hosts are (its default): running status, state nibbles at session open,
// two-slot display messages, special characters in scribbles. What the phone sees must mean what
// Pro Tools means.
TEST_F(PhoneLinkOverJack, WhatARealHostSendsReachesThePhoneAsItMeans) {
    startWith(1);
    // Track 5's scribble "é005": the strip name cut to whole characters, the track row whole.
    const Bytes stripName{0x01, 16, 4, 0xC3, 0xA9, '0', '0'};
    const std::string rowName = "\xC3\xA9" "005";
    auto hasRow = [&](const std::vector<Bytes>& got) {
        return std::any_of(got.begin(), got.end(), [&](const Bytes& d) {
            return d.size() > 17 && d[1] == 27 && d[2] == 0 && d[3] == 4 &&
                   std::string(d.begin() + 17, d.begin() + 17 + d[16]) == rowName;
        });
    };
    EXPECT_TRUE(session.phoneWait(
        [&](const std::vector<Bytes>& got) { return std::count(got.begin(), got.end(), stripName) > 0 && hasRow(got); },
        10s));

    // LEDs lit in Pro Tools, then the session "opens" again (the surface goes offline and comes
    // back): the strip data is followed by B0 2C 2p for every strip, and no LED may go dark.
    for (const char* command : {"record 0 on", "mute 1 on", "solo 2 on", "select 3 on"}) {
        ASSERT_EQ(session.control(command), "ok") << command;
    }
    ASSERT_EQ(session.control("pings off"), "ok");
    ASSERT_TRUE(session.simWait([](const json& s) { return s["surfaces"][0]["online"] == false; }, 10s));
    const auto reopened = session.phoneCount();
    ASSERT_EQ(session.control("pings on"), "ok");
    ASSERT_TRUE(session.simWait([](const json& s) { return s["surfaces"][0]["online"] == true; }, 10s));
    session.idle(1500ms);
    const auto switches = ofType(session.phoneReceived(), 19, 0);
    const auto selects = ofType(session.phoneReceived(), 23, 0);
    ASSERT_FALSE(switches.empty());
    ASSERT_FALSE(selects.empty());
    const Bytes& sw = switches.back();  // per strip: mute, solo, record
    EXPECT_EQ(sw[2 + 3 * 0 + 2], 1) << "record LED of strip 0";
    EXPECT_EQ(sw[2 + 3 * 1 + 0], 1) << "mute LED of strip 1";
    EXPECT_EQ(sw[2 + 3 * 2 + 1], 1) << "solo LED of strip 2";
    EXPECT_EQ(selects.back()[2 + 3], 1) << "select LED of strip 3";
    EXPECT_GT(session.phoneCount(), reopened);

    // A fader moved in Pro Tools arrives as B0 01 hi 21 lo (running status).
    const auto before = session.phoneCount();
    ASSERT_EQ(session.control("fader 1 0.25").rfind("ok", 0), 0u);
    EXPECT_TRUE(session.phoneWait(
        [](const std::vector<Bytes>& got) {
            return std::any_of(got.begin(), got.end(), [](const Bytes& d) {
                return d.size() == 5 && d[1] == 18 && d[2] == 1 && std::abs((d[3] << 8 | d[4]) - 4095) <= 1;
            });
        },
        5s, before));
}

}  // namespace
}  // namespace krv::test
