// The RtMidi implementation of the MIDI port seam (ALSA sequencer or JACK).
#pragma once

#include <memory>

#include "hui/MIDIBackend.h"

namespace krv {

std::unique_ptr<MIDIBackend> makeRtMidiBackend(MIDIBackendKind kind);

}  // namespace krv
