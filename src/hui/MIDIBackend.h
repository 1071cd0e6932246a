// The seam between a surface's MIDIHost and the platform's virtual MIDI ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace krv {

// Status numbers a backend step returns: 0 passes, anything else ends MIDIHost::start.
// Negative, so they never collide with a platform's own positive status codes.
enum MIDIBackendStatus : int {
    midiStatusOK = 0,
    // The JACK server named by JACK_DEFAULT_SERVER is not running, or the ALSA sequencer cannot be opened.
    midiStatusServerUnavailable = -1,
    // The MIDI system was reached but refused to create the port.
    midiStatusPortCreateFailed = -2,
    // A step was called out of order (no client yet).
    midiStatusNoClient = -3,
    // The MIDI library reported a failure of its own while the step ran.
    midiStatusDriverError = -4,
};

enum class MIDIBackendKind { alsa, jack };

// Why createClient could not reach the MIDI system: which system, and its detail (the JACK
// server's name, empty for the default one; or the ALSA library's text).
struct MIDIUnavailable {
    MIDIBackendKind kind = MIDIBackendKind::jack;
    std::string detail;
};

// One surface's virtual port pair. The three creation steps mirror the three checks of
// MIDIHost::start; each returns a status (0 = ok). Thread-safety: the steps run once, on one
// thread; `send` may be called from any thread once the output port exists.
class MIDIBackend {
public:
    // Called once per message or event that arrives at the input port, on the backend's receive
    // thread. Must return quickly: under JACK it runs inside the process callback.
    using PacketHandler = std::function<void(std::span<const std::uint8_t>)>;

    virtual ~MIDIBackend() = default;

    // Connects to the MIDI system as a client named `name`.
    virtual int createClient(const std::string& name) = 0;
    // Creates the output port (what Pro Tools receives from), short name `name`.
    virtual int createSource(const std::string& name) = 0;
    // Creates the input port (what Pro Tools sends to), short name `name`; `handler` is
    // installed before the port opens, so no packet can arrive unhandled.
    virtual int createDestination(const std::string& name, PacketHandler handler) = 0;

    // Carries the fixed unique IDs where the MIDI system has such a property; the default
    // does nothing (ALSA and JACK have none: the stable port names serve instead).
    virtual void setSourceUniqueID(std::int32_t /*uid*/) {}
    virtual void setDestinationUniqueID(std::int32_t /*uid*/) {}

    // Emits the bytes as one MIDI message from the output port. Only called after
    // createSource succeeded.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;

    // Waits, at most `limit`, until every message sent so far has left the output port. Backends
    // that send at once (the ALSA sequencer) have nothing to wait for.
    virtual void drainOutput(std::chrono::milliseconds /*limit*/) {}

    // The MIDI library's own text for the latest failure, for the log; empty when none.
    virtual std::string lastError() const = 0;

    // Set when createClient failed because the MIDI system is not there at all.
    virtual std::optional<MIDIUnavailable> unavailable() const { return std::nullopt; }

    // True once the MIDI system went away under ports that existed (a JACK server stopped): they
    // are gone, and only a new backend can make them again. Any thread.
    virtual bool systemLost() const { return false; }
};

// The rule behind the default backend: KRV_MIDI "jack" or "alsa" forces one; anything else
// (unset included) picks the ALSA sequencer when it is usable, else JACK.
MIDIBackendKind chooseMIDIBackendKind(std::optional<std::string_view> krvMidi, bool sequencerUsable);

// The kind this process uses: KRV_MIDI and whether /dev/snd/seq can be opened.
MIDIBackendKind defaultMIDIBackendKind();

// A backend of the given kind: the ALSA sequencer through RtMidi, JACK straight on libjack. Never
// starts a JACK server: JACK clients connect only to the server named by JACK_DEFAULT_SERVER (or
// the default one) when it already runs.
std::unique_ptr<MIDIBackend> makeMIDIBackend(MIDIBackendKind kind);
// The same with defaultMIDIBackendKind().
std::unique_ptr<MIDIBackend> makeMIDIBackend();

std::string_view toString(MIDIBackendKind kind);

}  // namespace krv
