// The HUI engine's bytes out and reports in, as golden tables.
#include "hui/HUIEngine.h"
#include "hui/SmallDisplayCharacters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Language.h"
#include "support/ManualTaskRunner.h"

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two upper-case digits per byte with single spaces between, such as "B0 0F 02". The cell holds
// the two digits and the terminator, and no bytes give an empty string.
std::string hex(const Bytes& bytes) {
    std::string text;
    for (auto b : bytes) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02X", b);
        if (!text.empty()) text += ' ';
        text += cell;
    }
    return text;
}

// Three decimals hide rounding noise in the golden tables: 8192 / 16383.0 is a little over a half
// and prints as "0.500".
std::string fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Everything the engine does, in order, as text: bytes sent, sleeps, log lines and reports.
// Shared so that it outlives the engine in the lifetime tests.
struct Trace {
    // Guards events, so that the callbacks may add to the trace from whichever thread the engine
    // calls them on.
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Hands over the events and leaves the list empty, so each check sees only what happened since
    // the one before.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// Builds an engine whose callbacks all write to the one trace, which puts bytes, sleeps, log lines
// and reports in a single order. Each lambda holds its own shared pointer, so the trace stays
// alive as long as any callback does.
std::shared_ptr<HUIEngine> tracedEngine(TaskRunner& runner, const std::shared_ptr<Trace>& trace) {
    auto engine = std::make_shared<HUIEngine>(runner);
    engine->send = [trace](const Bytes& bytes) { trace->add(hex(bytes)); };
    // The sleep is recorded, not carried out, so tests see the requested time without spending it.
    engine->sleep = [trace](Seconds s) { trace->add("sleep " + fixed3(s)); };
    engine->log = [trace](const std::string& line) { trace->add("log " + line); };
    engine->onFaderFeedback = [trace](int strip, double value) {
        trace->add("fader " + std::to_string(strip) + " " + fixed3(value));
    };
    engine->onTrackName = [trace](int strip, const std::string& name) {
        trace->add("name " + std::to_string(strip) + " '" + name + "'");
    };
    engine->onMeter = [trace](int strip, int side, int level) {
        trace->add("meter " + std::to_string(strip) + " " + std::to_string(side) + " " + std::to_string(level));
    };
    engine->onLed = [trace](int zone, int port, bool on) {
        trace->add("led " + std::to_string(zone) + " " + std::to_string(port) + (on ? " on" : " off"));
    };
    // Both flags are always spelled out: "-" stands for no centre mark, and the side is "left" or
    // "right".
    engine->onVpot = [trace](int strip, int ring, bool centre, bool right) {
        trace->add("vpot " + std::to_string(strip) + " " + std::to_string(ring) + (centre ? " centre" : " -") +
                   (right ? " right" : " left"));
    };
    // Only the presence of the value is recorded, not whether it is true or false.
    engine->onSelectAssign = [trace](const std::string& text, std::optional<bool> value) {
        trace->add("assign '" + text + "'" + (value ? " with value" : ""));
    };
    return engine;
}

// Every test gets its own engine, trace and runner. The engine is declared last because its
// initialiser uses the other two, and this also destroys it before them.
class HUIEngineTest : public ::testing::Test {
protected:
    ManualTaskRunner runner;
    std::shared_ptr<Trace> trace = std::make_shared<Trace>();
    std::shared_ptr<HUIEngine> engine = tracedEngine(runner, trace);
};

// --- Outbound ------------------------------------------------------------------------------------

struct OutboundCase {
    // An empty expected list is a real expectation: the call must send nothing at all.
    const char* name;
    std::function<void(HUIEngine&)> act;
    std::vector<std::string> expected;
};

// A fader value is clamped, scaled to 16383, cut to a whole number and sent as two 7-bit halves.
// 0.5 gives 8191, so 0x3F and 0x7F; 0.1 gives 1638, which is 12 * 128 + 102, so 0x0C and 0x66. NaN
// goes out as full scale.
TEST_F(HUIEngineTest, OutboundOperationsSendTheirGoldenBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A switch edge is a zone message followed by a port message, with 0x40 added to the port for
    // "on": port 3 gives 0x43, then 0x03. A V-Pot delta uses the same bit for clockwise and caps
    // the amount at 63, so 100 becomes 0x7F and -100 becomes 0x3F. Strips and ports out of range
    // send nothing.
    const std::vector<OutboundCase> cases = {
        {"fader half", [](HUIEngine& e) { e.sendFader(0, 0.5); }, {"B0 00 3F", "B0 20 7F"}},
        {"fader full", [](HUIEngine& e) { e.sendFader(3, 1.0); }, {"B0 03 7F", "B0 23 7F"}},
        {"fader above full", [](HUIEngine& e) { e.sendFader(7, 2.5); }, {"B0 07 7F", "B0 27 7F"}},
        {"fader NaN", [nan](HUIEngine& e) { e.sendFader(1, nan); }, {"B0 01 7F", "B0 21 7F"}},
        {"fader negative", [](HUIEngine& e) { e.sendFader(2, -0.25); }, {"B0 02 00", "B0 22 00"}},
        {"fader truncates", [](HUIEngine& e) { e.sendFader(4, 0.1); }, {"B0 04 0C", "B0 24 66"}},  // 1638
        {"fader strip 8", [](HUIEngine& e) { e.sendFader(8, 0.5); }, {}},
        {"fader strip -1", [](HUIEngine& e) { e.sendFader(-1, 0.5); }, {}},
        {"touch", [](HUIEngine& e) { e.touch(2); }, {"B0 0F 02", "B0 2F 40"}},
        {"release", [](HUIEngine& e) { e.release(2); }, {"B0 0F 02", "B0 2F 00"}},
        {"touch strip 8", [](HUIEngine& e) { e.touch(8); }, {}},
        {"release strip -1", [](HUIEngine& e) { e.release(-1); }, {}},
        {"edge on", [](HUIEngine& e) { e.switchEdge(0x18, 3, true); }, {"B0 0F 18", "B0 2F 43"}},
        {"edge off", [](HUIEngine& e) { e.switchEdge(0x18, 3, false); }, {"B0 0F 18", "B0 2F 03"}},
        {"edge masks zone and port", [](HUIEngine& e) { e.switchEdge(0x8B, 0x17, true); }, {"B0 0F 0B", "B0 2F 47"}},
        {"channel move bank back",
         [](HUIEngine& e) { e.channelMove(1); },
         {"B0 0F 0A", "B0 2F 41", "sleep 0.030", "B0 0F 0A", "B0 2F 01"}},
        {"channel move bank forward",
         [](HUIEngine& e) { e.channelMove(3); },
         {"B0 0F 0A", "B0 2F 43", "sleep 0.030", "B0 0F 0A", "B0 2F 03"}},
        {"channel move port 4", [](HUIEngine& e) { e.channelMove(4); }, {}},
        {"channel move port -1", [](HUIEngine& e) { e.channelMove(-1); }, {}},
        {"vpot clockwise", [](HUIEngine& e) { e.sendVpotDelta(2, 5); }, {"B0 42 45"}},
        {"vpot anticlockwise", [](HUIEngine& e) { e.sendVpotDelta(2, -5); }, {"B0 42 05"}},
        {"vpot capped clockwise", [](HUIEngine& e) { e.sendVpotDelta(2, 100); }, {"B0 42 7F"}},
        {"vpot capped anticlockwise", [](HUIEngine& e) { e.sendVpotDelta(7, -100); }, {"B0 47 3F"}},
        {"vpot zero", [](HUIEngine& e) { e.sendVpotDelta(2, 0); }, {}},
        {"vpot strip 8", [](HUIEngine& e) { e.sendVpotDelta(8, 1); }, {}},
    };
    // One engine serves all rows, so the trace is emptied after each to keep a row's bytes out of
    // the next.
    for (const auto& c : cases) {
        c.act(*engine);
        EXPECT_EQ(trace->take(), c.expected) << c.name;
    }
    // No operation in the table may leave a deferred task: channelMove waits through the sleep
    // callback between press and release and posts nothing.
    EXPECT_EQ(runner.pendingCount(), 0u);
}

// The press and its log line come out at once, while the release waits as a task on the runner.
// Nothing more is sent until runAll.
TEST_F(HUIEngineTest, PressSwitchReleasesOnTheBackgroundRunnerAfterItsDelay) {
    engine->pressSwitch(3, 2);
    EXPECT_EQ(trace->take(), (std::vector<std::string>{
                                 "B0 0F 03", "B0 2F 42",
                                 "log " + bi("→ switch zone3 port2 押下", "→ switch zone3 port2 pressed")}));
    // An assertion that stops the test here, since without exactly this one task the release check
    // below would mean little.
    ASSERT_EQ(runner.delays(), std::vector<Seconds>{0.06});
    runner.runAll();
    EXPECT_EQ(trace->take(), (std::vector<std::string>{"B0 0F 03", "B0 2F 02"}));
}

// Port 0x12 is sent as 2, but zone 0x8B goes out whole, where switchEdge would send 0x0B. The log
// line shows both arguments as they were passed, in decimal: 139 and 18.
TEST_F(HUIEngineTest, PressSwitchMasksThePortButNotTheZone) {
    engine->pressSwitch(0x8B, 0x12);
    runner.runAll();
    EXPECT_EQ(trace->take(), (std::vector<std::string>{
                                 "B0 0F 8B", "B0 2F 42",
                                 "log " + bi("→ switch zone139 port18 押下", "→ switch zone139 port18 pressed"),
                                 "B0 0F 8B", "B0 2F 02"}));
}

TEST_F(HUIEngineTest, PressSwitchReleaseIsDroppedWhenTheEngineIsGone) {
    engine->pressSwitch(1, 7);
    // Drops the press from the trace, so that whatever is left at the end can only come from the
    // release.
    trace->take();
    engine.reset();
    // The task is still in the queue and does run, hence the count of 1. It must notice that the
    // engine is gone and send nothing.
    EXPECT_EQ(runner.runAll(), 1u);
    EXPECT_TRUE(trace->take().empty());
}

// Port 7 of zone 0x0B is pressed and released, then port 2, with a 0.060 s sleep between each of
// the four steps. The log line comes after the last release.
TEST_F(HUIEngineTest, ResetPanAssignPressesSendAThenPanAndClearsTheRightSide) {
    // Starts on the right side, so the final check shows a change and not the initial value.
    engine->setPanRightSide(true);
    engine->resetPanAssignToLeft();
    EXPECT_EQ(trace->take(),
              (std::vector<std::string>{"B0 0F 0B", "B0 2F 47", "sleep 0.060", "B0 0F 0B", "B0 2F 07", "sleep 0.060",
                                        "B0 0F 0B", "B0 2F 42", "sleep 0.060", "B0 0F 0B", "B0 2F 02",
                                        "log " + bi("→ パンモードを Pan Left へ強制リセット(SEND A→PAN)",
                                                    "→ pan mode force-reset to Pan Left (SEND A→PAN)")}));
    EXPECT_FALSE(engine->panRightSide());
}

// A sleep under txLock would hold up every other sender that needs the lock, for 30 or 60 ms at a
// time.
TEST_F(HUIEngineTest, SleepsHappenWithTheTransmitLockFree) {
    bool lockFreeDuringEverySleep = true;
    int sleeps = 0;
    engine->sleep = [&](Seconds) {
        ++sleeps;
        if (engine->txLock.try_lock()) {
            engine->txLock.unlock();
        } else {
            lockFreeDuringEverySleep = false;
        }
    };
    engine->channelMove(0);
    engine->resetPanAssignToLeft();
    // One sleep from channelMove and three from resetPanAssignToLeft. The count also keeps the
    // test from passing because no sleep took place.
    EXPECT_EQ(sleeps, 4);
    EXPECT_TRUE(lockFreeDuringEverySleep);
}

// Widens the gap between the two messages of a pair, where another thread could cut in: a short
// spin keeps this thread running while the other one runs on a second core, and an occasional
// yield lets a thread on the same core cut in. Never a yield per message: on a loaded machine each
// one can cost a whole time slice, and thousands of them would outlast the test's deadline.
void widenTheGap(std::size_t sentSoFar) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (sentSoFar % 16 == 0) std::this_thread::yield();
}

// Two threads sending zone-select pairs: every zone select must be followed at once by its own
// port message, never by the other thread's.
TEST(HUIEngineConcurrency, ZoneSelectAndPortMessageStayAdjacentAcrossThreads) {
    ManualTaskRunner runner;
    auto engine = std::make_shared<HUIEngine>(runner);
    std::mutex sinkMutex;
    std::vector<Bytes> sent;
    engine->send = [&](const Bytes& bytes) {
        std::size_t count;
        {
            // This lock protects the vector only. It does not keep pairs together, so adjacency in
            // the list has to come from the engine's own locking.
            std::lock_guard lock(sinkMutex);
            sent.push_back(bytes);
            count = sent.size();
        }
        // Runs after sinkMutex is released: a spin under that lock would itself keep the other
        // thread's messages out of the gap the test wants open.
        widenTheGap(count);
    };
    // Replaces the default log, which writes to standard output.
    engine->log = [](const std::string&) {};
    constexpr int rounds = 5000;
    std::thread touching([&] {
        // Odd rounds touch strip 1 and even rounds release it, so this thread's port messages are
        // 0x40 or 0x00 and carry port bits 0.
        for (int i = 0; i < rounds; ++i) i % 2 ? engine->touch(1) : engine->release(1);
    });
    std::thread switching([&] {
        // This thread always uses zone 0x18 and port 3, so its port messages are 0x43 or 0x03 and
        // can be told apart from the touch thread's.
        for (int i = 0; i < rounds; ++i) engine->switchEdge(0x18, 3, i % 2 == 0);
    });
    touching.join();
    switching.join();
    // Two threads send two messages in each of 5000 rounds, 20000 in all. The even total also
    // keeps sent[i + 1] in range below.
    ASSERT_EQ(sent.size(), 4u * rounds);
    for (std::size_t i = 0; i < sent.size(); i += 2) {
        ASSERT_EQ(sent[i][1], 0x0F) << i;
        ASSERT_EQ(sent[i + 1][1], 0x2F) << i;
        // The zone byte tells which thread opened the pair. Zone 0x01 followed by 0x43, for
        // instance, has port bits 3 where 0 is expected and is reported as mixed.
        const bool strip = sent[i][2] == 0x01;
        // Masks off the 0x40 press bit, which changes from round to round and says nothing about
        // the sender.
        const int portBits = sent[i + 1][2] & 0x0F;
        EXPECT_EQ(portBits, strip ? 0 : 3) << "pair " << i / 2 << " mixes two threads' messages";
    }
}

// Pings are answered on the receive thread while other threads send switch pairs: a reply must
// never land between a zone select and its port message.
TEST(HUIEngineConcurrency, PingRepliesNeverSplitAZoneSelectPair) {
    ManualTaskRunner runner;
    auto engine = std::make_shared<HUIEngine>(runner);
    std::mutex sinkMutex;
    std::vector<Bytes> sent;
    engine->send = [&](const Bytes& bytes) {
        std::size_t count;
        {
            std::lock_guard lock(sinkMutex);
            sent.push_back(bytes);
            count = sent.size();
        }
        widenTheGap(count);
    };
    engine->log = [](const std::string&) {};
    constexpr int rounds = 5000;
    std::thread touching([&] {
        for (int i = 0; i < rounds; ++i) i % 2 ? engine->touch(1) : engine->release(1);
    });
    std::thread receiving([&] {
        const Bytes ping{0x90, 0x00, 0x00};
        // Each ping brings one three-byte reply through the same send callback as the pairs.
        for (int i = 0; i < rounds; ++i) engine->handleIncoming(ping);
    });
    touching.join();
    receiving.join();
    // Two messages per round from the touching thread and one reply per ping: 15000 in all.
    ASSERT_EQ(sent.size(), 3u * rounds);
    // Goes message by message, not in steps of two, because a reply between two pairs shifts the
    // positions of those that follow. A reply has 0x00 as its second byte, so it is not mistaken
    // for a zone select.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        if (sent[i][1] == 0x0F) {
            ASSERT_EQ(sent[i + 1][1], 0x2F) << "message " << i + 1 << " cuts into a pair";
        }
    }
}

// --- Inbound -------------------------------------------------------------------------------------

struct InboundCase {
    const char* name;
    // Each inner list is one call to handleIncoming, so a row can cut a message at any byte.
    std::vector<Bytes> packets;
    std::vector<std::string> expected;  // "|" marks the end of each packet
    // Which side the V-Pots are taken to show, set on the engine before the first packet.
    bool rightSide = false;
};

// The log line that goes with a fader report, in the same three decimals. A row lists both, report
// first.
std::string faderLog(int strip, double value) { return "log ← PT fader " + std::to_string(strip) + " = " + fixed3(value); }

// Wraps the address and characters in the display message's fixed header and closing F7. Four
// characters fill one display; longer lists carry further slots, each an address and four
// characters.
Bytes display(std::uint8_t address, std::initializer_list<std::uint8_t> chars) {
    Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, address};
    message.insert(message.end(), chars);
    message.push_back(0xF7);
    return message;
}

// Joins messages into a single packet, for rows that test what follows a message within the same
// call.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each case on a fresh engine; "|" in the trace marks the end of each packet.
void runInboundCases(const std::vector<InboundCase>& cases, const std::shared_ptr<Trace>& trace) {
    // The engine is new for each row, so stored high bytes, zone selects, running status and ping
    // counts do not leak between rows. The trace is shared, and take() empties it.
    for (const auto& c : cases) {
        // Declared before the engine that refers to it, so it is destroyed after it.
        ManualTaskRunner freshRunner;
        auto fresh = tracedEngine(freshRunner, trace);
        fresh->setPanRightSide(c.rightSide);
        for (const auto& packet : c.packets) {
            fresh->handleIncoming(packet);
            trace->add("|");
        }
        EXPECT_EQ(trace->take(), c.expected) << c.name;
    }
}

// A fader's high byte is stored without a report, and the low byte, on a controller 0x20 higher,
// triggers one. 0x40 and 0x00 make 8192, so 0.500. A low byte alone counts from zero, as 127 /
// 16383, and a second low byte reuses the stored high one.
TEST_F(HUIEngineTest, InboundPacketsBecomeReports) {
    // Thirteen bytes: eight of header and address, four characters and F7. The split rows cut it
    // after byte 6, and after bytes 1 and 9, inside the header and inside the text.
    const Bytes audName = display(0x03, {0x41, 0x75, 0x64, 0x01});
    // LED messages need a zone select first, and the zone then holds for later ports. For a ring,
    // 0x4B is the centre bit 0x40 plus position 11. For a meter, 0x1C is side 1 at level 12.
    // Addresses 0 to 7 are names and 8 is the select-assign display; address 9 is ignored.
    const std::vector<InboundCase> cases = {
        {"fader high then low", {{0xB0, 0x03, 0x40}, {0xB0, 0x23, 0x00}}, {"|", "fader 3 0.500", faderLog(3, 8192 / 16383.0), "|"}},
        {"fader pair in one packet", {{0xB0, 0x06, 0x7F, 0xB0, 0x26, 0x7F}}, {"fader 6 1.000", faderLog(6, 1.0), "|"}},
        {"fader low without high", {{0xB0, 0x25, 0x7F}}, {"fader 5 0.008", faderLog(5, 127 / 16383.0), "|"}},
        {"second low reuses the high byte",
         {{0xB0, 0x01, 0x7F, 0xB0, 0x21, 0x7F, 0xB0, 0x21, 0x00}},
         {"fader 1 1.000", faderLog(1, 1.0), "fader 1 0.992", faderLog(1, 16256 / 16383.0), "|"}},
        {"high byte of another strip does not apply", {{0xB0, 0x00, 0x7F, 0xB0, 0x22, 0x01}}, {"fader 2 0.000", faderLog(2, 1 / 16383.0), "|"}},
        {"LED on then off",
         {{0xB0, 0x0C, 0x05, 0xB0, 0x2C, 0x42}, {0xB0, 0x2C, 0x02}},
         {"led 5 2 on", "|", "led 5 2 off", "|"}},
        {"LED zone select by 0x0F and port by 0x2F", {{0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x44}}, {"led 14 4 on", "|"}},
        {"LED port only uses its low nibble", {{0xB0, 0x0C, 0x00, 0xB0, 0x2C, 0x4F}}, {"led 0 15 on", "|"}},
        {"LED before any zone select", {{0xB0, 0x2C, 0x42}}, {"|"}},
        {"vpot ring, left side", {{0xB0, 0x13, 0x4B}}, {"vpot 3 11 centre left", "|"}},
        {"vpot ring, right side", {{0xB0, 0x17, 0x05}}, {"vpot 7 5 - right", "|"}, true},
        {"meter right", {{0xA0, 0x02, 0x1C}}, {"meter 2 1 12", "|"}},
        {"meter ignores the strip byte's bits above 0x10", {{0xA0, 0x22, 0x0F}}, {"meter 2 0 15", "|"}},
        {"meter strip 8", {{0xA0, 0x08, 0x05}}, {"|"}},
        {"display name", {audName}, {"name 3 'Aud↑'", "|"}},
        {"display name split over two packets",
         {Bytes(audName.begin(), audName.begin() + 6), Bytes(audName.begin() + 6, audName.end())},
         {"|", "name 3 'Aud↑'", "|"}},
        {"display name split over three packets",
         {Bytes(audName.begin(), audName.begin() + 1), Bytes(audName.begin() + 1, audName.begin() + 9),
          Bytes(audName.begin() + 9, audName.end())},
         {"|", "|", "name 3 'Aud↑'", "|"}},
        {"display keeps spaces and maps the special characters", {display(0x00, {0x7F, 0x20, 0x7E, 0x1F})},
         {"name 0 '░ ~¥'", "|"}},
        {"select-assign display", {display(0x08, {0x53, 0x45, 0x4C, 0x20})}, {"assign 'SEL '", "|"}},
        {"display address 9", {display(0x09, {0x41, 0x42, 0x43, 0x44})}, {"|"}},
        {"short display message", {{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x03, 0x41, 0x42, 0x43, 0xF7}}, {"|"}},
        {"foreign system-exclusive message", {{0xF0, 0x00, 0x00, 0x66, 0x06, 0x00, 0x10, 0x03, 0x41, 0x42, 0x43, 0x44, 0xF7}}, {"|"}},
        {"display then voice in one packet", {concat({audName, {0xB0, 0x0C, 0x01, 0xB0, 0x2C, 0x43}})},
         {"name 3 'Aud↑'", "led 1 3 on", "|"}},
        {"a new F0 ends an unfinished message and starts its own",
         {{0xF0, 0x33}, display(0x02, {0x41, 0x42, 0x43, 0x44})},
         {"|", "name 2 'ABCD'", "|"}},
        {"lone F7 and data bytes are skipped", {{0xF7, 0x00, 0x7F, 0xB0, 0x0C, 0x05, 0xB0, 0x2C, 0x41}}, {"led 5 1 on", "|"}},
        {"a voice message split over two packets", {{0xB0, 0x0C, 0x02, 0xB0, 0x2C}, {0x42}}, {"|", "led 2 2 on", "|"}},
        {"a truncated voice message is dropped by the next status", {{0xB0, 0x0C, 0x02, 0xB0, 0x2C}, {0xB0, 0x2C, 0x41}},
         {"|", "led 2 1 on", "|"}},
        {"other channels are skipped", {{0xB1, 0x0C, 0x05, 0xB1, 0x2C, 0x42, 0x91, 0x00, 0x00, 0xA1, 0x02, 0x0C}}, {"|"}},
        {"other notes are ignored", {{0x90, 0x01, 0x00, 0x90, 0x00, 0x7F, 0x80, 0x01, 0x00, 0x80, 0x00, 0x7F}}, {"|"}},
        {"ping as note-off", {{0x80, 0x00, 0x00}, {0x80, 0x00, 0x40}},
         {"90 00 7F", "log " + bi("♥ ping #1 受信 → 応答 (接続維持中)", "♥ ping #1 received → replied (connection alive)"), "|",
          "90 00 7F", "|"}},
        {"ping", {{0x90, 0x00, 0x00}},
         {"90 00 7F", "log " + bi("♥ ping #1 受信 → 応答 (接続維持中)", "♥ ping #1 received → replied (connection alive)"), "|"}},
    };
    runInboundCases(cases, trace);
}

// The count is the engine's own. In the tables each row has a fresh engine, so its first ping logs
// as 1 and a second one is answered without a log line.
std::string pingLog(int n) {
    const std::string count = std::to_string(n);
    return "log " + bi("♥ ping #" + count + " 受信 → 応答 (接続維持中)", "♥ ping #" + count + " received → replied (connection alive)");
}

// A note-on for note 0 with velocity 0. The reply has the same first two bytes and velocity 0x7F.
const Bytes pingBytes{0x90, 0x00, 0x00};

// Under running status a sender leaves out a repeated status byte: B0 0C 05 2C 42 reads as B0 0C
// 05 and B0 2C 42, zone 5 then port 2 on. Bytes F8, FE and FF may fall anywhere without ending the
// run. F6, F7, a system-exclusive message or a new status does end it, and data bytes after that
// are dropped until the next status.
TEST_F(HUIEngineTest, RunningStatusCarriesChannelMessagesUntilAnotherStatus) {
    const Bytes kick = display(0x03, {'K', 'i', 'c', 'k'});
    // The last two rows guard the alignment. Data for another channel has to be skipped with its
    // run, not read under an older status, and C0 takes one data byte per message, so 05 and 06
    // are two messages.
    const std::vector<InboundCase> cases = {
        {"controller run", {{0xB0, 0x0C, 0x05, 0x2C, 0x42}}, {"led 5 2 on", "|"}},
        {"the hardware reference's example", {{0xB0, 0x0C, 0x08, 0x2C, 0x40, 0x2C, 0x41, 0x2C, 0x42}},
         {"led 8 0 on", "led 8 1 on", "led 8 2 on", "|"}},
        {"fader pair", {{0xB0, 0x01, 0x7F, 0x21, 0x7F}}, {"fader 1 1.000", faderLog(1, 1.0), "|"}},
        {"across packets", {{0xB0, 0x0C, 0x05}, {0x2C, 0x42}, {0x2C, 0x03}}, {"|", "led 5 2 on", "|", "led 5 3 off", "|"}},
        {"real-time byte between messages", {{0xB0, 0x0C, 0x05, 0xF8, 0x2C, 0x42}}, {"led 5 2 on", "|"}},
        {"real-time bytes inside messages", {{0xB0, 0x0C, 0xF8, 0x05, 0x2C, 0xFE, 0x42, 0xFF}}, {"led 5 2 on", "|"}},
        {"clock inside a fader pair", {{0xB0, 0x03, 0x40, 0xF8, 0x23, 0x00}}, {"fader 3 0.500", faderLog(3, 8192 / 16383.0), "|"}},
        {"meters", {{0xA0, 0x02, 0x1C, 0x03, 0x05}}, {"meter 2 1 12", "meter 3 0 5", "|"}},
        {"pings", {{0x90, 0x00, 0x00, 0x00, 0x00}}, {"90 00 7F", pingLog(1), "90 00 7F", "|"}},
        {"a note-on status cancels the controller run",
         {{0xB0, 0x0C, 0x05, 0x90, 0x00, 0x00, 0x2C, 0x42}}, {"90 00 7F", pingLog(1), "|"}},
        {"a system-common message cancels it", {{0xB0, 0x0C, 0x05, 0xF6, 0x2C, 0x42}}, {"|"}},
        {"a lone F7 cancels it", {{0xB0, 0x0C, 0x05, 0xF7, 0x2C, 0x42}}, {"|"}},
        {"a system-exclusive message cancels it", {concat({{0xB0, 0x0C, 0x05}, kick, {0x2C, 0x42}})},
         {"name 3 'Kick'", "|"}},
        {"a new status starts a new run", {{0xB0, 0x0C, 0x05, 0xF7, 0x2C, 0x42, 0xB0, 0x2C, 0x43, 0x2C, 0x01}},
         {"led 5 3 on", "led 5 1 off", "|"}},
        {"another channel's run is skipped whole", {{0xB1, 0x0C, 0x05, 0x2C, 0x42, 0x2C, 0x43}}, {"|"}},
        {"one-byte messages keep the run aligned", {{0xC0, 0x05, 0x06, 0xB0, 0x0C, 0x01, 0x2C, 0x41}}, {"led 1 1 on", "|"}},
    };
    runInboundCases(cases, trace);
}

// The receive side recovers from whatever a sender cut short or sent too long.
TEST_F(HUIEngineTest, StreamRecoversFromBrokenAndOverlongMessages) {
    auto pieces = [](const Bytes& message) {
        // As the port delivers a long message: pieces of at most 256 bytes.
        std::vector<Bytes> out;
        // The last piece is shorter: 300 bytes make one of 256 and one of 44.
        for (std::size_t at = 0; at < message.size(); at += 256) {
            out.emplace_back(message.begin() + static_cast<std::ptrdiff_t>(at),
                             message.begin() + static_cast<std::ptrdiff_t>(std::min(message.size(), at + 256)));
        }
        return out;
    };
    // Builds a message of exactly this many bytes, F0 and F7 included, by filling up with spaces.
    // The size must be at least 13, or resize would cut into the twelve fixed bytes. The text
    // starts with a valid name for strip 4, so a message that was wrongly read would show up as a
    // report.
    auto longDisplay = [](std::size_t size) {
        Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x04, 'L', 'o', 'n', 'g'};
        message.resize(size - 1, 0x20);
        message.push_back(0xF7);
        return message;
    };
    // Takes the pieces by value and returns them with one more packet, leaving the caller's list
    // as it was.
    auto then = [](std::vector<Bytes> packets, const Bytes& last) {
        packets.push_back(last);
        return packets;
    };
    // One end mark for each silent packet, then the events of the last one.
    auto marks = [](std::size_t count, std::vector<std::string> tail) {
        std::vector<std::string> out(count, "|");
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const std::vector<Bytes> sysex300 = pieces(longDisplay(300));
    // Twenty pieces: nineteen of 256 bytes and one of 136. The row takes the number of marks from
    // this list and does not repeat it.
    const std::vector<Bytes> sysex5000 = pieces(longDisplay(5000));
    // Any status byte below F8 cuts off the message in progress and starts its own. In B0 0C 90 00
    // 00 the controller message has no value yet, so it is dropped and the ping is still answered.
    // F8 and FE inside a message are taken out, and the message goes on.
    const std::vector<InboundCase> cases = {
        {"stray F0, then a ping", {{0xF0, 0x01}, pingBytes}, {"|", "90 00 7F", pingLog(1), "|"}},
        {"stray F0 and a ping in one packet", {{0xF0, 0x01, 0x90, 0x00, 0x00}}, {"90 00 7F", pingLog(1), "|"}},
        {"a 300-byte message in two pieces is dropped whole, then a ping", then(sysex300, pingBytes),
         {"|", "|", "90 00 7F", pingLog(1), "|"}},
        {"a 5000-byte message is dropped whole, then a ping", then(sysex5000, pingBytes),
         marks(sysex5000.size(), {"90 00 7F", pingLog(1), "|"})},
        {"a status byte ends a display message", {{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x03, 0x41, 0xB0, 0x0C, 0x05, 0xB0, 0x2C, 0x42}},
         {"led 5 2 on", "|"}},
        {"real-time bytes inside a display message", {{0xF0, 0x00, 0x00, 0x66, 0x05, 0xF8, 0x00, 0x10, 0x03, 'K', 'i', 0xFE, 'c', 'k', 0xF7}},
         {"name 3 'Kick'", "|"}},
        {"clock between the messages of a fader pair", {{0xB0, 0x03, 0x40, 0xF8, 0xB0, 0x23, 0x00}},
         {"fader 3 0.500", faderLog(3, 8192 / 16383.0), "|"}},
        {"clock inside the high-byte message", {{0xB0, 0x03, 0xF8, 0x40, 0xB0, 0x23, 0x00}},
         {"fader 3 0.500", faderLog(3, 8192 / 16383.0), "|"}},
        {"a 0x90 where a controller value belongs", {{0xB0, 0x0C, 0x90, 0x00, 0x00}}, {"90 00 7F", pingLog(1), "|"}},
        {"a 0x90 where a fader low byte belongs", {{0xB0, 0x03, 0x40, 0xB0, 0x23, 0x90, 0x00, 0x00}},
         {"90 00 7F", pingLog(1), "|"}},
    };
    runInboundCases(cases, trace);
}

// 256 bytes from F0 to F7 are read; one more and the message is dropped, up to its F7, without
// swallowing what follows.
TEST_F(HUIEngineTest, SysexUpToTheLimitIsReadLongerIsDroppedWhole) {
    struct Case {
        std::size_t size;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {256, {"name 4 'Long'", "led 5 2 on"}},
        {257, {"led 5 2 on"}},
    };
    for (const auto& c : cases) {
        ManualTaskRunner freshRunner;
        auto fresh = tracedEngine(freshRunner, trace);
        Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x04, 'L', 'o', 'n', 'g'};
        // After "Long" the padding reads as further slots with address 0x20, which is no display,
        // and an unfinished slot at the end. So the 256-byte message reports one name and nothing
        // else.
        message.resize(c.size - 1, 0x20);
        message.push_back(0xF7);
        fresh->handleIncoming(message);
        const Bytes next{0xB0, 0x0C, 0x05, 0xB0, 0x2C, 0x42};
        // A separate packet after the long one shows that the parser has found its place again and
        // is not still discarding.
        fresh->handleIncoming(next);
        EXPECT_EQ(trace->take(), c.expected) << c.size;
    }
}

// The LED port message's high nibble is a state: 0 off, 4 on, anything else no LED change.
TEST_F(HUIEngineTest, OnlyStateNibbles0And4AreLedStates) {
    struct Row {
        int nibble;
        const char* report;  // nullptr: nothing reported
    };
    // The nibbles stop at 7 because a data byte has its top bit clear: 8 would give 0x80 or more,
    // which is a status byte.
    const Row rows[] = {{0, "off"}, {1, nullptr}, {2, nullptr}, {3, nullptr}, {4, "on"}, {5, nullptr}, {6, nullptr}, {7, nullptr}};
    for (const int port : {1, 2, 3, 7}) {
        for (const auto& row : rows) {
            ManualTaskRunner freshRunner;
            auto fresh = tracedEngine(freshRunner, trace);
            std::vector<std::string> debugLines;
            // tracedEngine leaves debugLog unset, so these lines are collected apart from the
            // trace.
            fresh->debugLog = [&](const std::string& line) { debugLines.push_back(line); };
            // State in the high nibble, port in the low one: state 4 and port 3 give 0x43.
            const auto value = static_cast<std::uint8_t>(row.nibble << 4 | port);
            // The port message is sent twice to tell reports from debug lines: an LED state is
            // reported both times, while an unknown state is logged the first time only.
            const Bytes message{0xB0, 0x0C, 0x02, 0xB0, 0x2C, value, 0xB0, 0x2C, value};
            fresh->handleIncoming(message);
            std::vector<std::string> expected;
            if (row.report) {
                const std::string led = "led 2 " + std::to_string(port) + " " + row.report;
                expected = {led, led};
            }
            EXPECT_EQ(trace->take(), expected) << "port " << port << " nibble " << row.nibble;
            // One line for two equal messages with an unknown state, and none for on or off.
            EXPECT_EQ(debugLines.size(), row.report ? 0u : 1u) << "port " << port << " nibble " << row.nibble;
        }
    }
}

// Between on and off, 0x22 carries state 2 for port 2 and must report nothing. It must not disturb
// the selected zone either, since the 0x02 after it still turns off the LED in zone 1.
TEST_F(HUIEngineTest, AStateNibbleLeavesTheLedAsItWas) {
    const std::vector<InboundCase> cases = {
        {"on, Read state, off", {{0xB0, 0x0C, 0x01, 0xB0, 0x2C, 0x42, 0xB0, 0x2C, 0x22, 0xB0, 0x2C, 0x02}},
         {"led 1 2 on", "led 1 2 off", "|"}},
        {"a state message before any zone select", {{0xB0, 0x2C, 0x22}}, {"|"}},
    };
    runInboundCases(cases, trace);
}

// Samples of the three ranges: bytes below 0x20 are special characters, 0x20 to 0x7E read as
// ASCII, and 0x7F is a shaded block. Bytes from 0x80 up give a space, so the lookup has an answer
// for any byte.
TEST(HUISmallDisplay, CharactersMapToUnicode) {
    struct Row {
        std::uint8_t byte;
        const char* text;
    };
    const Row rows[] = {
        {0x00, "ì"}, {0x01, "↑"}, {0x04, "←"}, {0x05, "¿"}, {0x07, "Ø"}, {0x0B, "Ň"}, {0x0C, "Ç"}, {0x0F, "é"},
        {0x10, "è"}, {0x11, "Æ"}, {0x15, "Ä"}, {0x1A, "ü"}, {0x1B, "℃"}, {0x1C, "℉"}, {0x1D, "ß"}, {0x1E, "£"}, {0x1F, "¥"},
        {0x20, " "}, {0x21, "!"}, {0x30, "0"}, {0x41, "A"}, {0x5C, "\\"}, {0x7A, "z"}, {0x7E, "~"},
        {0x7F, "░"},
        // Not display characters: a space.
        {0x80, " "}, {0xA5, " "}, {0xFF, " "},
    };
    // The cast makes a failure print the byte as a number and not as a raw character.
    for (const auto& row : rows) EXPECT_EQ(huiSmallDisplayCharacter(row.byte), row.text) << int(row.byte);
}

// After the header, the message is a row of five-byte slots, each an address and four characters.
// An unknown address skips its own slot only, so the slot after it is still read. A last slot with
// fewer than four characters reports nothing.
TEST_F(HUIEngineTest, DisplayMessagesCarryOneOrMoreSlots) {
    const std::vector<InboundCase> cases = {
        {"special characters in a name", {display(0x02, {'C', 'a', 'f', 0x0F})}, {"name 2 'Café'", "|"}},
        {"two slots", {display(0x07, {'A', 'B', 'C', 'D', 0x01, 'E', 'F', 'G', 'H'})}, {"name 7 'ABCD'", "name 1 'EFGH'", "|"}},
        {"three slots with the select-assign display",
         {display(0x03, {'K', 'i', 'c', 'k', 0x08, 'S', 'E', 'L', ' ', 0x05, 0x12, 0x13, 0x1D, 0x7F})},
         {"name 3 'Kick'", "assign 'SEL '", "name 5 'æÅß░'", "|"}},
        {"a slot of an unknown address between two", {display(0x00, {'A', 'A', 'A', 'A', 0x09, 'x', 'x', 'x', 'x', 0x06, 'B', 'B', 'B', 'B'})},
         {"name 0 'AAAA'", "name 6 'BBBB'", "|"}},
        {"a partial last slot is ignored", {display(0x02, {'A', 'B', 'C', 'D', 0x03, 'E', 'F'})}, {"name 2 'ABCD'", "|"}},
    };
    runInboundCases(cases, trace);
}

// The side is bit 0x10, taken from either byte, and having it in both still means side 1. A0 17 15
// is strip 7, side 1, level 5. The strip is checked without that bit, so 0x18 is strip 8 and is
// dropped.
TEST_F(HUIEngineTest, MetersInBothEncodings) {
    const std::vector<InboundCase> cases = {
        {"left, side in the level byte", {{0xA0, 0x02, 0x0C}}, {"meter 2 0 12", "|"}},
        {"right, side in the level byte", {{0xA0, 0x02, 0x1C}}, {"meter 2 1 12", "|"}},
        {"right, side in the strip byte", {{0xA0, 0x12, 0x0C}}, {"meter 2 1 12", "|"}},
        {"right, side in both", {{0xA0, 0x17, 0x15}}, {"meter 7 1 5", "|"}},
        {"strip 8 with the side in the strip byte", {{0xA0, 0x18, 0x05}}, {"|"}},
    };
    runInboundCases(cases, trace);
}

TEST_F(HUIEngineTest, PingsAreAnsweredEachTimeAndLoggedAtOneAndEveryTenth) {
    const Bytes ping{0x90, 0x00, 0x00};
    std::vector<std::string> logs;
    int replies = 0;
    // Adds one only for the exact reply bytes, so any other message would leave the total short of
    // 25.
    engine->send = [&](const Bytes& bytes) { replies += bytes == Bytes{0x90, 0x00, 0x7F}; };
    engine->log = [&](const std::string& line) { logs.push_back(line); };
    for (int i = 0; i < 25; ++i) engine->handleIncoming(ping);
    EXPECT_EQ(replies, 25);
    EXPECT_EQ(engine->pingCount(), 25);
    std::vector<std::string> expected;
    // Twenty-five pings pass the first, tenth and twentieth. The count must not start over after a
    // logged ping.
    for (int n : {1, 10, 20}) {
        const std::string count = std::to_string(n);
        expected.push_back(bi("♥ ping #" + count + " 受信 → 応答 (接続維持中)",
                              "♥ ping #" + count + " received → replied (connection alive)"));
    }
    EXPECT_EQ(logs, expected);
}

// The list of unknown controllers is worked out by leaving out those the engine handles: fader
// halves at 0x00 to 0x07 and 0x20 to 0x27, rings at 0x10 to 0x17, and the four in known. A
// controller the engine learns to handle has to be left out here too.
TEST_F(HUIEngineTest, UnknownControllersAreLoggedOnceEachAndAtMost24) {
    // The zone selects 0x0C and 0x0F and their port messages 0x2C and 0x2F.
    const std::set<int> known = {0x0C, 0x0F, 0x2C, 0x2F};
    std::vector<std::uint8_t> unknown;
    for (int cc = 0; cc < 0x80; ++cc) {
        const bool fader = cc <= 0x07 || (cc >= 0x20 && cc <= 0x27);
        const bool ring = cc >= 0x10 && cc <= 0x17;
        if (!fader && !ring && known.count(cc) == 0) unknown.push_back(static_cast<std::uint8_t>(cc));
    }
    // The loop below indexes 26 entries, two more than the log limit, so a shorter list has to
    // stop the test here.
    ASSERT_GE(unknown.size(), 26u);
    std::vector<std::string> logs;
    engine->log = [&](const std::string& line) { logs.push_back(line); };
    for (std::size_t k = 0; k < 26; ++k) {
        const Bytes message{0xB0, unknown[k], 0x05};
        engine->handleIncoming(message);
        engine->handleIncoming(message);  // a repeat is never logged again
    }
    ASSERT_EQ(logs.size(), 24u);
    EXPECT_EQ(logs.front(), bi("← 未知CC 0x08 (val 0x05) 初出", "← unknown CC 0x08 (val 0x05) first seen"));
    char last[16];
    // The 24th unknown controller, 0x33, is the last to be logged. Finding it in the last line
    // shows that the limit cuts off the later ones and not the earlier ones.
    std::snprintf(last, sizeof last, "0x%02X", unknown[23]);
    EXPECT_NE(logs.back().find(last), std::string::npos);
}

// No callback is set here, so the engine has to cope without a fader listener and fall back on its
// own log.
TEST(HUIEngineDefaults, LogWritesTheLineToStdout) {
    ManualTaskRunner runner;
    auto engine = std::make_shared<HUIEngine>(runner);
    testing::internal::CaptureStdout();
    // A low byte for fader 0 with no high byte before it: the value is 0, and one message is
    // enough to produce one log line.
    const Bytes lowByte{0xB0, 0x20, 0x00};
    engine->handleIncoming(lowByte);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "← PT fader 0 = 0.000\n");
}

}  // namespace
}  // namespace krv
