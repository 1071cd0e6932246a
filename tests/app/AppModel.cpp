/*
 * Wires a receiver model to surroundings the tests control: the loop, clock and task runner held
 * as members, an environment of two variables, and callbacks that store output. Each MIDI send is
 * stamped and copied by TimedMIDIBackend, then forwarded to the recording backend.
 */
#include "app/AppModel.h"

namespace krv::test {

void TimedSends::add(Bytes bytes) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    sends_.push_back({now, std::move(bytes)});
}

std::vector<TimedSend> TimedSends::all() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

void TimedMIDIBackend::send(std::span<const std::uint8_t> bytes) {
    timed_->add(Bytes(bytes.begin(), bytes.end()));
    inner_.send(bytes);
}

AppModel::AppModel() {
    const std::map<std::string, std::string> environment{{"KRV_NO_BONJOUR", ""}, {"KRV_PORT", "0"}};
    // Surface A's backend is made first: the model builds its hosts in that order.
    auto made = std::make_shared<int>(0);
    model = ReceiverModel::create(ModelContext{
        loop,
        background,
        clock,
        [environment](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        },
        [this, made]() -> std::unique_ptr<MIDIBackend> {
            // Even calls give surface A, odd ones B. The count sits behind a shared pointer, so
            // copies of this callback share it.
            if ((*made)++ % 2 == 0) return std::make_unique<TimedMIDIBackend>(surfaceA, sendsA);
            return std::make_unique<RecordingMIDIBackend>(surfaceB);
        },
        [this](const std::string& line) {
            std::lock_guard lock(stdoutLock_);
            stdoutLines_.push_back(line);
        },
    });
}

AppModel::~AppModel() {
    model->shutdown();
    background.dropAll();
    // Released here because stdoutLines_ and its mutex, which the print callback uses, are
    // declared after model and would otherwise be destroyed before it.
    model.reset();
}

void AppModel::start() {
    model->start();
    // The timers are cancelled before the loop first runs, so no tick slips in.
    model->timer.cancel();
    model->meterTimer.cancel();
    loop.runReady();
    background.runAll();
}

std::vector<std::string> AppModel::stdoutLines() const {
    std::lock_guard lock(stdoutLock_);
    return stdoutLines_;
}

}  // namespace krv::test
