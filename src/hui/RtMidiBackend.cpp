// Virtual MIDI ports on RtMidi's ALSA sequencer API: one RtMidiOut (the surface's output) and one
// RtMidiIn (its input).
#include "hui/RtMidiBackend.h"

#include "hui/LibraryMessages.h"

#include <alsa/asoundlib.h>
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

LibraryMessages alsaMessages;

void keepAlsaError(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    alsaMessages.keep(text);
}

void prepareAlsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&keepAlsaError); });
}

constexpr unsigned int inputQueueSize = 100;

class RtMidiBackend final : public MIDIBackend {
public:
    RtMidiBackend() { prepareAlsa(); }

    ~RtMidiBackend() override {
        // The input goes first: its callback may still be answering a ping through the output.
        in_.reset();
        out_.reset();
    }

    int createClient(const std::string& name) override {
        // RtMidi prints a failure to open the sequencer on stderr before it throws, and the
        // receiver retries every few seconds while there is none: find out first, quietly.
        if (!sequencerOpens()) {
            noteUnavailable();
            return midiStatusServerUnavailable;
        }
        try {
            in_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, name, inputQueueSize);
            out_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, name);
        } catch (const RtMidiError& error) {
            in_.reset();
            out_.reset();
            noteError(error.getMessage());
            noteUnavailable();
            return midiStatusServerUnavailable;
        }
        in_->setErrorCallback(&RtMidiBackend::onError, this);
        out_->setErrorCallback(&RtMidiBackend::onError, this);
        // Asking the input for its port count reaches the sequencer now, so a missing one fails
        // this step instead of a later one.
        stepFailed_ = false;
        (void)in_->getPortCount();
        if (stepFailed_) {
            in_.reset();
            out_.reset();
            noteUnavailable();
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
        // alsa-lib, where a race checker cannot see it.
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
        // One RtMidiOut is not safe for sends from several threads at once, and sends come from many.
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

    std::optional<MIDIUnavailable> unavailable() const override {
        std::lock_guard lock(errorMutex_);
        return unavailable_;
    }

private:
    bool sequencerOpens() {
        snd_seq_t* probe = nullptr;
        const int rc = snd_seq_open(&probe, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (rc < 0) {
            noteError(snd_strerror(rc));
            return false;
        }
        snd_seq_close(probe);
        return true;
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
        text = alsaMessages.appendTo(std::move(text));
        std::lock_guard lock(errorMutex_);
        lastError_ = std::move(text);
    }

    void noteUnavailable() {
        std::lock_guard lock(errorMutex_);
        unavailable_ = MIDIUnavailable{MIDIBackendKind::alsa, lastError_};
    }

    static void onError(RtMidiError::Type type, const std::string& text, void* self) {
        auto& backend = *static_cast<RtMidiBackend*>(self);
        if (type == RtMidiError::DEBUG_WARNING) return;
        backend.stepFailed_ = true;
        backend.noteError(text);
    }

    // Runs on RtMidi's receive thread: hand over and return.
    static void onMessage(double /*deltaTime*/, std::vector<unsigned char>* message, void* self) {
        auto& backend = *static_cast<RtMidiBackend*>(self);
        if (!backend.handlerReady_.load(std::memory_order_acquire)) return;
        if (message == nullptr || message->empty() || !backend.handler_) return;
        backend.handler_(std::span<const std::uint8_t>(message->data(), message->size()));
    }

    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> in_;
    PacketHandler handler_;
    std::atomic<bool> handlerReady_{false};
    std::mutex sendMutex_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
    std::optional<MIDIUnavailable> unavailable_;
    std::atomic<bool> stepFailed_{false};
};

}  // namespace

std::unique_ptr<MIDIBackend> makeAlsaMidiBackend() { return std::make_unique<RtMidiBackend>(); }

}  // namespace krv
