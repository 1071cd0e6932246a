// Chooses the MIDI system a surface's ports live on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "hui/MIDIBackend.h"
#include "hui/JackMidiBackend.h"
#include "hui/RtMidiBackend.h"

namespace krv {

namespace {

bool sequencerUsable() {
    // Only a probe, so the descriptor is closed again at once; a missing device and a lack of read
    // or write permission both count as unusable.
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

MIDIBackendKind chooseMIDIBackendKind(std::optional<std::string_view> krvMidi, bool sequencerUsable) {
    // An empty optional equals no string, so an unset variable falls through to the probe's
    // result, as does "JACK", because the match is case-sensitive.
    if (krvMidi == "jack") return MIDIBackendKind::jack;
    if (krvMidi == "alsa") return MIDIBackendKind::alsa;
    return sequencerUsable ? MIDIBackendKind::alsa : MIDIBackendKind::jack;
}

MIDIBackendKind defaultMIDIBackendKind() {
    const char* forced = std::getenv("KRV_MIDI");
    // The device is probed even when KRV_MIDI forces a kind, since both arguments are evaluated
    // before the call.
    return chooseMIDIBackendKind(forced ? std::optional<std::string_view>(forced) : std::nullopt,
                                 sequencerUsable());
}

std::unique_ptr<MIDIBackend> makeMIDIBackend(MIDIBackendKind kind) {
    return kind == MIDIBackendKind::jack ? makeJackMidiBackend() : makeAlsaMidiBackend();
}

std::unique_ptr<MIDIBackend> makeMIDIBackend() { return makeMIDIBackend(defaultMIDIBackendKind()); }

std::string_view toString(MIDIBackendKind kind) { return kind == MIDIBackendKind::alsa ? "alsa" : "jack"; }

}  // namespace krv
