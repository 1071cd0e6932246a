// A started receiver model for benchmarks: its main loop on a thread of its own, a real UDP server on
// an ephemeral loopback port, and a MIDI backend that reports every message it is handed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "hui/MIDIBackend.h"
#include "model/ReceiverModel.h"
#include "net/UDPServer.h"
#include "runtime/MainLoop.h"
#include "runtime/WorkerPool.h"

namespace krv::bench {

// Hands each message to `onSend` (on the sending thread) instead of to a MIDI system.
class CallbackMIDIBackend final : public MIDIBackend {
public:
    explicit CallbackMIDIBackend(std::function<void(std::span<const std::uint8_t>)> onSend)
        : onSend_(std::move(onSend)) {}
    int createClient(const std::string&) override { return 0; }
    int createSource(const std::string&) override { return 0; }
    int createDestination(const std::string&, PacketHandler handler) override {
        handler_ = std::move(handler);
        return 0;
    }
    void send(std::span<const std::uint8_t> bytes) override {
        if (onSend_) onSend_(bytes);
    }
    std::string lastError() const override { return {}; }
    // Pro Tools' side: a packet arriving at the surface.
    void deliver(std::span<const std::uint8_t> packet) {
        if (handler_) handler_(packet);
    }

private:
    std::function<void(std::span<const std::uint8_t>)> onSend_;
    PacketHandler handler_;
};

class BenchModel {
public:
    explicit BenchModel(std::function<void(std::span<const std::uint8_t>)> onSend) {
        backends_[0] = new CallbackMIDIBackend(onSend);
        backends_[1] = new CallbackMIDIBackend(onSend);
        std::atomic<bool> ready{false};
        loopThread_ = std::thread([this, &ready] {
            loop_.bindToCurrentThread();
            int next = 0;
            model_ = ReceiverModel::create(ModelContext{
                loop_,
                workers_,
                clock_,
                [](const std::string& name) -> std::optional<std::string> {
                    if (name == "KRV_PORT") return "0";
                    if (name == "KRV_NO_BONJOUR") return "";
                    return std::nullopt;
                },
                [this, next]() mutable { return std::unique_ptr<MIDIBackend>(backends_[next++ % 2]); },
                [](const std::string&) {},
                nullptr,
                1,
            });
            model_->start();
            // Keep the benchmark about the path under test: no periodic resends or meter stream.
            model_->timer.cancel();
            model_->meterTimer.cancel();
            ready = true;
            loop_.run();
        });
        while (!ready) std::this_thread::yield();
    }
    ~BenchModel() {
        loop_.blockingHop([this] { model_->shutdown(); });
        loop_.quit();
        loopThread_.join();
        workers_.shutdown();
    }
    BenchModel(const BenchModel&) = delete;
    BenchModel& operator=(const BenchModel&) = delete;

    std::uint16_t phonePort() const { return model_->udp->boundPort(); }
    ReceiverModel& model() { return *model_; }
    MainLoop& loop() { return loop_; }
    CallbackMIDIBackend& surfaceA() { return *backends_[0]; }

private:
    MainLoop loop_;
    WorkerPool workers_;
    SystemClock clock_;
    CallbackMIDIBackend* backends_[2] = {nullptr, nullptr};  // owned by the model's hosts
    std::shared_ptr<ReceiverModel> model_;
    std::thread loopThread_;
};

}  // namespace krv::bench
