// The HUI engine's bytes out and reports in, as golden tables.
#include "hui/HUIEngine.h"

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

std::string fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Everything the engine does, in order, as text: bytes sent, sleeps, log lines and reports.
// Shared so that it outlives the engine in the lifetime tests.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

std::shared_ptr<HUIEngine> tracedEngine(TaskRunner& runner, const std::shared_ptr<Trace>& trace) {
    auto engine = std::make_shared<HUIEngine>(runner);
    engine->send = [trace](const Bytes& bytes) { trace->add(hex(bytes)); };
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
    engine->onVpot = [trace](int strip, int ring, bool centre, bool right) {
        trace->add("vpot " + std::to_string(strip) + " " + std::to_string(ring) + (centre ? " centre" : " -") +
                   (right ? " right" : " left"));
    };
    engine->onSelectAssign = [trace](const std::string& text, std::optional<bool> value) {
        trace->add("assign '" + text + "'" + (value ? " with value" : ""));
    };
    return engine;
}

class HUIEngineTest : public ::testing::Test {
protected:
    ManualTaskRunner runner;
    std::shared_ptr<Trace> trace = std::make_shared<Trace>();
    std::shared_ptr<HUIEngine> engine = tracedEngine(runner, trace);
};

// --- Outbound ------------------------------------------------------------------------------------

struct OutboundCase {
    const char* name;
    std::function<void(HUIEngine&)> act;
    std::vector<std::string> expected;
};

TEST_F(HUIEngineTest, OutboundOperationsSendTheirGoldenBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
    for (const auto& c : cases) {
        c.act(*engine);
        EXPECT_EQ(trace->take(), c.expected) << c.name;
    }
    EXPECT_EQ(runner.pendingCount(), 0u);
}

TEST_F(HUIEngineTest, PressSwitchReleasesOnTheBackgroundRunnerAfterItsDelay) {
    engine->pressSwitch(3, 2);
    EXPECT_EQ(trace->take(), (std::vector<std::string>{
                                 "B0 0F 03", "B0 2F 42",
                                 "log " + bi("→ switch zone3 port2 押下", "→ switch zone3 port2 pressed")}));
    ASSERT_EQ(runner.delays(), std::vector<Seconds>{0.06});
    runner.runAll();
    EXPECT_EQ(trace->take(), (std::vector<std::string>{"B0 0F 03", "B0 2F 02"}));
}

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
    trace->take();
    engine.reset();
    EXPECT_EQ(runner.runAll(), 1u);
    EXPECT_TRUE(trace->take().empty());
}

TEST_F(HUIEngineTest, ResetPanAssignPressesSendAThenPanAndClearsTheRightSide) {
    engine->setPanRightSide(true);
    engine->resetPanAssignToLeft();
    EXPECT_EQ(trace->take(),
              (std::vector<std::string>{"B0 0F 0B", "B0 2F 47", "sleep 0.060", "B0 0F 0B", "B0 2F 07", "sleep 0.060",
                                        "B0 0F 0B", "B0 2F 42", "sleep 0.060", "B0 0F 0B", "B0 2F 02",
                                        "log " + bi("→ パンモードを Pan Left へ強制リセット(SEND A→PAN)",
                                                    "→ pan mode force-reset to Pan Left (SEND A→PAN)")}));
    EXPECT_FALSE(engine->panRightSide());
}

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
    EXPECT_EQ(sleeps, 4);
    EXPECT_TRUE(lockFreeDuringEverySleep);
}

// Two threads sending zone-select pairs: every zone select must be followed at once by its own
// port message, never by the other thread's.
TEST(HUIEngineConcurrency, ZoneSelectAndPortMessageStayAdjacentAcrossThreads) {
    ManualTaskRunner runner;
    auto engine = std::make_shared<HUIEngine>(runner);
    std::mutex sinkMutex;
    std::vector<Bytes> sent;
    engine->send = [&](const Bytes& bytes) {
        {
            std::lock_guard lock(sinkMutex);
            sent.push_back(bytes);
        }
        // Widens the gap between the two messages of a pair, where another thread could cut in.
        std::this_thread::yield();
    };
    engine->log = [](const std::string&) {};
    constexpr int rounds = 5000;
    std::thread touching([&] {
        for (int i = 0; i < rounds; ++i) i % 2 ? engine->touch(1) : engine->release(1);
    });
    std::thread switching([&] {
        for (int i = 0; i < rounds; ++i) engine->switchEdge(0x18, 3, i % 2 == 0);
    });
    touching.join();
    switching.join();
    ASSERT_EQ(sent.size(), 4u * rounds);
    for (std::size_t i = 0; i < sent.size(); i += 2) {
        ASSERT_EQ(sent[i][1], 0x0F) << i;
        ASSERT_EQ(sent[i + 1][1], 0x2F) << i;
        const bool strip = sent[i][2] == 0x01;
        const int portBits = sent[i + 1][2] & 0x0F;
        EXPECT_EQ(portBits, strip ? 0 : 3) << "pair " << i / 2 << " mixes two threads' messages";
    }
}

TEST(HUIEngineConcurrency, PingIsAnsweredWhileAnotherThreadHoldsTheTransmitLock) {
    ManualTaskRunner runner;
    auto engine = std::make_shared<HUIEngine>(runner);
    std::promise<Bytes> reply;
    engine->send = [&](const Bytes& bytes) { reply.set_value(bytes); };
    engine->log = [](const std::string&) {};
    std::lock_guard held(engine->txLock);
    std::thread receiver([&] {
        const Bytes ping{0x90, 0x00, 0x00};
        engine->handleIncoming(ping);
    });
    auto answer = reply.get_future();
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    receiver.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.get(), (Bytes{0x90, 0x00, 0x7F}));
}

// --- Inbound -------------------------------------------------------------------------------------

struct InboundCase {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<std::string> expected;  // "|" marks the end of each packet
    bool rightSide = false;
};

std::string faderLog(int strip, double value) { return "log ← PT fader " + std::to_string(strip) + " = " + fixed3(value); }

Bytes display(std::uint8_t address, std::initializer_list<std::uint8_t> chars) {
    Bytes message{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, address};
    message.insert(message.end(), chars);
    message.push_back(0xF7);
    return message;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(HUIEngineTest, InboundPacketsBecomeReports) {
    const Bytes audName = display(0x03, {0x41, 0x75, 0x64, 0x01});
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
        {"LED port only uses its low nibble", {{0xB0, 0x0C, 0x00, 0xB0, 0x2C, 0x7F}}, {"led 0 15 on", "|"}},
        {"LED before any zone select", {{0xB0, 0x2C, 0x42}}, {"|"}},
        {"vpot ring, left side", {{0xB0, 0x13, 0x4B}}, {"vpot 3 11 centre left", "|"}},
        {"vpot ring, right side", {{0xB0, 0x17, 0x05}}, {"vpot 7 5 - right", "|"}, true},
        {"meter right", {{0xA0, 0x02, 0x1C}}, {"meter 2 1 12", "|"}},
        {"meter ignores the high nibble of the strip", {{0xA0, 0x12, 0x0F}}, {"meter 2 0 15", "|"}},
        {"meter strip 8", {{0xA0, 0x08, 0x05}}, {"|"}},
        {"display name", {audName}, {"name 3 'Aud '", "|"}},
        {"display name split over two packets",
         {Bytes(audName.begin(), audName.begin() + 6), Bytes(audName.begin() + 6, audName.end())},
         {"|", "name 3 'Aud '", "|"}},
        {"display name split over three packets",
         {Bytes(audName.begin(), audName.begin() + 1), Bytes(audName.begin() + 1, audName.begin() + 9),
          Bytes(audName.begin() + 9, audName.end())},
         {"|", "|", "name 3 'Aud '", "|"}},
        {"display keeps spaces and maps non-printables", {display(0x00, {0x7F, 0x20, 0x7E, 0x1F})}, {"name 0 '  ~ '", "|"}},
        {"display reads only the first group", {display(0x07, {0x41, 0x42, 0x43, 0x44, 0x01, 0x45, 0x46, 0x47, 0x48})},
         {"name 7 'ABCD'", "|"}},
        {"select-assign display", {display(0x08, {0x53, 0x45, 0x4C, 0x20})}, {"assign 'SEL '", "|"}},
        {"display address 9", {display(0x09, {0x41, 0x42, 0x43, 0x44})}, {"|"}},
        {"short display message", {{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x03, 0x41, 0x42, 0x43, 0xF7}}, {"|"}},
        {"foreign system-exclusive message", {{0xF0, 0x00, 0x00, 0x66, 0x06, 0x00, 0x10, 0x03, 0x41, 0x42, 0x43, 0x44, 0xF7}}, {"|"}},
        {"display then voice in one packet", {concat({audName, {0xB0, 0x0C, 0x01, 0xB0, 0x2C, 0x43}})},
         {"name 3 'Aud '", "led 1 3 on", "|"}},
        {"a new F0 inside a message is just appended",
         {{0xF0, 0x33}, display(0x02, {0x41, 0x42, 0x43, 0x44})},
         {"|", "|"}},
        {"lone F7 and data bytes are skipped", {{0xF7, 0x00, 0x7F, 0xB0, 0x0C, 0x05, 0xB0, 0x2C, 0x41}}, {"led 5 1 on", "|"}},
        {"no running status", {{0xB0, 0x0C, 0x05, 0x2C, 0x42}}, {"|"}},
        {"truncated voice message at the end", {{0xB0, 0x0C, 0x02, 0xB0, 0x2C}, {0x42}}, {"|", "|"}},
        {"other channels are skipped", {{0xB1, 0x0C, 0x05, 0xB1, 0x2C, 0x42, 0x91, 0x00, 0x00, 0xA1, 0x02, 0x0C}}, {"|"}},
        {"other notes are ignored", {{0x90, 0x01, 0x00, 0x90, 0x00, 0x7F}}, {"|"}},
        {"ping", {{0x90, 0x00, 0x00}},
         {"90 00 7F", "log " + bi("♥ ping #1 受信 → 応答 (接続維持中)", "♥ ping #1 received → replied (connection alive)"), "|"}},
    };
    for (const auto& c : cases) {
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

// An unterminated message of 1024 bytes is kept; at 1025 it is dropped and parsing starts afresh.
TEST_F(HUIEngineTest, UnterminatedSysexIsDroppedFrom1025Bytes) {
    struct Case {
        std::size_t unterminatedSize;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {1024, {"name 4 'Long'"}},
        {1025, {"led 5 2 on"}},
    };
    for (const auto& c : cases) {
        ManualTaskRunner freshRunner;
        auto fresh = tracedEngine(freshRunner, trace);
        Bytes start{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x04, 'L', 'o', 'n', 'g'};
        start.resize(c.unterminatedSize - 1, 0x20);
        fresh->handleIncoming(start);
        const Bytes oneMore{0x20};
        fresh->handleIncoming(oneMore);
        // Kept, these bytes end the message; dropped, they are voice messages again.
        const Bytes next{0xB0, 0x0C, 0x05, 0xB0, 0x2C, 0x42, 0xF7};
        fresh->handleIncoming(next);
        EXPECT_EQ(trace->take(), c.expected) << c.unterminatedSize;
    }
}

TEST_F(HUIEngineTest, PingsAreAnsweredEachTimeAndLoggedAtOneAndEveryTenth) {
    const Bytes ping{0x90, 0x00, 0x00};
    std::vector<std::string> logs;
    int replies = 0;
    engine->send = [&](const Bytes& bytes) { replies += bytes == Bytes{0x90, 0x00, 0x7F}; };
    engine->log = [&](const std::string& line) { logs.push_back(line); };
    for (int i = 0; i < 25; ++i) engine->handleIncoming(ping);
    EXPECT_EQ(replies, 25);
    EXPECT_EQ(engine->pingCount(), 25);
    std::vector<std::string> expected;
    for (int n : {1, 10, 20}) {
        const std::string count = std::to_string(n);
        expected.push_back(bi("♥ ping #" + count + " 受信 → 応答 (接続維持中)",
                              "♥ ping #" + count + " received → replied (connection alive)"));
    }
    EXPECT_EQ(logs, expected);
}

TEST_F(HUIEngineTest, UnknownControllersAreLoggedOnceEachAndAtMost24) {
    const std::set<int> known = {0x0C, 0x0F, 0x2C, 0x2F};
    std::vector<std::uint8_t> unknown;
    for (int cc = 0; cc < 0x80; ++cc) {
        const bool fader = cc <= 0x07 || (cc >= 0x20 && cc <= 0x27);
        const bool ring = cc >= 0x10 && cc <= 0x17;
        if (!fader && !ring && known.count(cc) == 0) unknown.push_back(static_cast<std::uint8_t>(cc));
    }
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
    std::snprintf(last, sizeof last, "0x%02X", unknown[23]);
    EXPECT_NE(logs.back().find(last), std::string::npos);
}

TEST(HUIEngineDefaults, LogWritesTheLineToStdout) {
    ManualTaskRunner runner;
    auto engine = std::make_shared<HUIEngine>(runner);
    testing::internal::CaptureStdout();
    const Bytes lowByte{0xB0, 0x20, 0x00};
    engine->handleIncoming(lowByte);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "← PT fader 0 = 0.000\n");
}

}  // namespace
}  // namespace krv
