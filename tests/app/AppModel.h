// A receiver model on fakes for the shell's tests: recording MIDI backends that also stamp each send
// with its time, a manual clock, background work run by hand, no advertisement, an ephemeral UDP port.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/ReceiverModel.h"
#include "runtime/MainLoop.h"
#include "support/ManualTaskRunner.h"
#include "support/RecordingMIDIBackend.h"

namespace krv::test {

using Bytes = std::vector<std::uint8_t>;

struct TimedSend {
    std::chrono::steady_clock::time_point at;
    Bytes bytes;
};

// What one surface sent, with the time of each message.
class TimedSends {
public:
    void add(Bytes bytes);
    std::vector<TimedSend> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<TimedSend> sends_;
};

// A RecordingMIDIBackend that also stamps every send.
class TimedMIDIBackend final : public MIDIBackend {
public:
    TimedMIDIBackend(std::shared_ptr<MIDIBackendRecord> record, std::shared_ptr<TimedSends> timed)
        : inner_(std::move(record)), timed_(std::move(timed)) {}

    int createClient(const std::string& name) override { return inner_.createClient(name); }
    int createSource(const std::string& name) override { return inner_.createSource(name); }
    int createDestination(const std::string& name, PacketHandler handler) override {
        return inner_.createDestination(name, std::move(handler));
    }
    void send(std::span<const std::uint8_t> bytes) override;
    std::string lastError() const override { return {}; }

private:
    RecordingMIDIBackend inner_;
    std::shared_ptr<TimedSends> timed_;
};

// The main loop belongs to the thread that builds this.
class AppModel {
public:
    AppModel();
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Runs the start sequence with the timers stopped (ticks are driven by hand) and the presence
    // announcements done.
    void start();
    std::vector<std::string> stdoutLines() const;

    std::shared_ptr<MIDIBackendRecord> surfaceA = std::make_shared<MIDIBackendRecord>();
    std::shared_ptr<MIDIBackendRecord> surfaceB = std::make_shared<MIDIBackendRecord>();
    std::shared_ptr<TimedSends> sendsA = std::make_shared<TimedSends>();
    MainLoop loop;
    ManualClock clock{1'000'000.0};
    ManualTaskRunner background;
    std::shared_ptr<ReceiverModel> model;

private:
    mutable std::mutex stdoutLock_;
    std::vector<std::string> stdoutLines_;
};

}  // namespace krv::test
