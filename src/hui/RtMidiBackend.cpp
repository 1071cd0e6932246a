// Virtual MIDI ports on RtMidi: one RtMidiOut (the surface's output) and one RtMidiIn (its input).
#include "hui/RtMidiBackend.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace krv {

namespace {

// libjack and alsa-lib report connection problems through process-wide error functions that
// print to stderr by default. Gather their texts instead (bounded), so a failed step can log them.
std::mutex libraryMessageMutex;
std::string lastLibraryMessage;

void keepLibraryMessage(const char* message) {
    std::lock_guard lock(libraryMessageMutex);
    if (message == nullptr || lastLibraryMessage.size() > 400) return;
    if (!lastLibraryMessage.empty()) lastLibraryMessage += "; ";
    lastLibraryMessage += message;
}

void dropJackInfo(const char* /*message*/) {}

// alsa-lib prints its errors to stderr the same way; keep them with the JACK ones.
void keepAlsaError(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    keepLibraryMessage(text);
}

std::string takeLibraryMessage() {
    std::lock_guard lock(libraryMessageMutex);
    return std::exchange(lastLibraryMessage, {});
}

// The receiver must never start a JACK server. RtMidi opens its JACK clients itself (the RtMidi
// of Debian 12 passes JackNoStartServer); JACK_NO_START_SERVER makes libjack refuse to start one
// for every client open in the process, whatever the RtMidi version. Set once, before the first
// JACK client exists.
void prepareJack() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(&keepLibraryMessage);
        jack_set_info_function(&dropJackInfo);
    });
}

void prepareAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&keepAlsaError); });
}

constexpr unsigned int inputQueueSize = 100;

class RtMidiBackend final : public MIDIBackend {
public:
    explicit RtMidiBackend(MIDIBackendKind kind)
        : api_(kind == MIDIBackendKind::alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK) {
        if (kind == MIDIBackendKind::jack) prepareJack();
        if (kind == MIDIBackendKind::alsa) prepareAlsa();
    }

    ~RtMidiBackend() override {
        // The input goes first: its callback may still be answering a ping through the output.
        in_.reset();
        out_.reset();
    }

    int createClient(const std::string& name) override {
        try {
            in_ = std::make_unique<RtMidiIn>(api_, clientName(name, "in"), inputQueueSize);
            out_ = std::make_unique<RtMidiOut>(api_, clientName(name, "out"));
        } catch (const RtMidiError& error) {
            in_.reset();
            out_.reset();
            noteError(error.getMessage());
            return midiStatusServerUnavailable;
        }
        in_->setErrorCallback(&RtMidiBackend::onError, this);
        out_->setErrorCallback(&RtMidiBackend::onError, this);
        // Asking the input for its port count connects its JACK client if RtMidi has not yet, so
        // a missing server fails this step instead of a later one. (Not the output: RtMidi's JACK
        // output allocates a new ring buffer on every connection attempt and leaks the old one.)
        stepFailed_ = false;
        (void)in_->getPortCount();
        if (stepFailed_) {
            in_.reset();
            out_.reset();
            return midiStatusServerUnavailable;
        }
        return midiStatusOK;
    }

    int createSource(const std::string& name) override {
        if (!out_) return midiStatusNoClient;
        return runStep([&] { out_->openVirtualPort(name); });
    }

    int createDestination(const std::string& name, PacketHandler handler) override {
        if (!in_) return midiStatusNoClient;
        handler_ = std::move(handler);
        // Publishes the handler to RtMidi's receive thread; RtMidi's own hand-over happens in
        // libjack or alsa-lib, where a race checker cannot see it.
        handlerReady_.store(true, std::memory_order_release);
        return runStep([&] {
            in_->setCallback(&RtMidiBackend::onMessage, this);
            // HUI display names are system-exclusive messages, which RtMidi drops by default.
            in_->ignoreTypes(false, false, false);
            in_->openVirtualPort(name);
        });
    }

    void send(std::span<const std::uint8_t> bytes) override {
        if (!out_ || bytes.empty()) return;
        // RtMidi's JACK output is a single-writer ring buffer, and sends come from many threads.
        std::lock_guard lock(sendMutex_);
        try {
            out_->sendMessage(bytes.data(), bytes.size());
        } catch (const RtMidiError& error) {
            noteError(error.getMessage());
        }
    }

    std::string lastError() const override {
        std::lock_guard lock(errorMutex_);
        return lastError_;
    }

private:
    // libjack keeps each client's notification socket at a path built from the client name
    // alone, machine-wide, whatever the server: two processes with a client of the same name
    // break each other's clients. So JACK client names carry the process id; the port names,
    // which peers look for, stay `name`. ALSA has no such limit and keeps `name`.
    std::string clientName(const std::string& name, const char* direction) const {
        if (api_ != RtMidi::UNIX_JACK) return name;
        return name + " " + direction + " " + std::to_string(::getpid());
    }

    template <class F>
    int runStep(F step) {
        stepFailed_ = false;
        try {
            step();
        } catch (const RtMidiError& error) {
            noteError(error.getMessage());
            return midiStatusDriverError;
        }
        return stepFailed_ ? midiStatusPortCreateFailed : midiStatusOK;
    }

    void noteError(std::string text) {
        const std::string jack = takeLibraryMessage();
        if (!jack.empty()) text += " (" + jack + ")";
        std::lock_guard lock(errorMutex_);
        lastError_ = std::move(text);
    }

    static void onError(RtMidiError::Type type, const std::string& text, void* self) {
        auto& backend = *static_cast<RtMidiBackend*>(self);
        if (type == RtMidiError::DEBUG_WARNING) return;
        backend.stepFailed_ = true;
        backend.noteError(text);
    }

    // Runs on RtMidi's receive thread (inside the JACK process callback): hand over and return.
    static void onMessage(double /*deltaTime*/, std::vector<unsigned char>* message, void* self) {
        auto& backend = *static_cast<RtMidiBackend*>(self);
        if (!backend.handlerReady_.load(std::memory_order_acquire)) return;
        if (message == nullptr || message->empty() || !backend.handler_) return;
        backend.handler_(std::span<const std::uint8_t>(message->data(), message->size()));
    }

    const RtMidi::Api api_;
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> in_;
    PacketHandler handler_;
    std::atomic<bool> handlerReady_{false};
    std::mutex sendMutex_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
    std::atomic<bool> stepFailed_{false};
};

}  // namespace

std::unique_ptr<MIDIBackend> makeRtMidiBackend(MIDIBackendKind kind) {
    return std::make_unique<RtMidiBackend>(kind);
}

}  // namespace krv

// libjack is not built for ThreadSanitizer: its lock-free ring buffers and the port buffers that
// the server hands between processes synchronise in ways the checker cannot see. Silence those
// reports (any report with a libjack frame) in race-checked builds of every program that uses
// this backend. Races between our own threads, with no libjack frame, still show.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KRV_THREAD_SANITIZER 1
#endif
#ifdef KRV_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so\n"; }
#endif
