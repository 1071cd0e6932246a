// A receiver model on fakes: recording MIDI backends, a manual clock, background work run by hand,
// a real UDP server on an ephemeral loopback port, and standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hui/HUIEngine.h"
#include "hui/MIDIHost.h"
#include "model/ReceiverModel.h"
#include "net/LoopbackPhone.h"
#include "net/UDPServer.h"
#include "runtime/MainLoop.h"
#include "support/ManualTaskRunner.h"
#include "support/RecordingMIDIBackend.h"

namespace krv::test {

using Bytes = std::vector<std::uint8_t>;

class ModelFixture : public ::testing::Test {
protected:
    // Surface A's record first, then surface B's: the model builds its hosts in that order.
    std::shared_ptr<MIDIBackendRecord> surfaceA = std::make_shared<MIDIBackendRecord>();
    std::shared_ptr<MIDIBackendRecord> surfaceB = std::make_shared<MIDIBackendRecord>();
    std::map<std::string, std::string> environment{{"KRV_NO_BONJOUR", ""}, {"KRV_PORT", "0"}};
    MainLoop loop;
    ManualClock clock{1'000'000.0};
    ManualTaskRunner background;
    // Nothing listens on port 1: PTSL is "not running" unless a test starts a server and points here.
    std::uint16_t ptslPort = 1;
    std::shared_ptr<ReceiverModel> model;

    void TearDown() override {
        if (model) model->shutdown();
        background.dropAll();
        model.reset();
    }

    void create() {
        auto records = std::make_shared<std::vector<std::shared_ptr<MIDIBackendRecord>>>(
            std::vector{surfaceA, surfaceB});
        auto next = std::make_shared<std::size_t>(0);
        model = ReceiverModel::create(ModelContext{
            loop,
            background,
            clock,
            [env = environment](const std::string& name) -> std::optional<std::string> {
                auto it = env.find(name);
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            [records, next]() -> std::unique_ptr<MIDIBackend> {
                return std::make_unique<RecordingMIDIBackend>((*records)[(*next)++ % 2]);
            },
            [this](const std::string& line) {
                std::lock_guard lock(stdoutLock_);
                stdoutLines_.push_back(line);
            },
            nullptr,
            ptslPort,
        });
    }

    // Creates and starts the model; the ticks are then driven by hand, not by the timers.
    void start() {
        if (!model) create();
        model->start();
        model->timer.cancel();
        model->meterTimer.cancel();
        loop.runReady();
        background.runAll();  // the presence announcements
    }

    std::vector<std::string> stdoutLines() const {
        std::lock_guard lock(stdoutLock_);
        return stdoutLines_;
    }
    int countLog(const std::string& line) const {
        return static_cast<int>(std::count(model->logLines.begin(), model->logLines.end(), line));
    }

    // Pro Tools sends one packet to a surface.
    void fromProTools(MIDIBackendRecord& surface, const Bytes& packet) {
        ASSERT_TRUE(surface.deliver(packet));
        loop.runReady();
    }

    std::uint16_t phonePort() const { return model->udp->boundPort(); }

    // A phone that has said hello and is the owner; its queue is drained of the hello's answers.
    std::unique_ptr<LoopbackPhone> ownerPhone() {
        auto phone = std::make_unique<LoopbackPhone>(phonePort());
        phone->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_TRUE(phone->receive().has_value());  // the hello reply
        pumpUntilQuiet(*phone);
        return phone;
    }

    // Runs the main loop until the phone has received nothing new for a short while.
    std::vector<Bytes> pumpUntilQuiet(LoopbackPhone& phone, std::chrono::milliseconds quiet = std::chrono::milliseconds(60)) {
        std::vector<Bytes> received;
        for (int round = 0; round < 200; ++round) {
            loop.runReady();
            auto datagram = phone.receive(quiet);
            if (!datagram) {
                loop.runReady();
                if (!(datagram = phone.receive(quiet))) break;
            }
            received.push_back(std::move(*datagram));
        }
        return received;
    }

    // Runs the main loop until `done` holds or the deadline passes; returns whether it held.
    template <class Pred>
    bool pumpUntil(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            loop.runReady();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static std::vector<Bytes> ofType(const std::vector<Bytes>& datagrams, std::uint8_t type) {
        std::vector<Bytes> found;
        for (const auto& d : datagrams) {
            if (d.size() >= 2 && d[1] == type) found.push_back(d);
        }
        return found;
    }

private:
    mutable std::mutex stdoutLock_;
    std::vector<std::string> stdoutLines_;
};

}  // namespace krv::test
