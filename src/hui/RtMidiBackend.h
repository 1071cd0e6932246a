// The RtMidi implementation of the MIDI port seam, on the ALSA sequencer.
#pragma once

#include <memory>

#include "hui/MIDIBackend.h"

namespace krv {

std::unique_ptr<MIDIBackend> makeAlsaMidiBackend();

}  // namespace krv
