// The JACK implementation of the MIDI port seam, straight on libjack.
#pragma once

#include <memory>

#include "hui/MIDIBackend.h"

namespace krv {

// Every backend of the process shares two JACK clients, one holding the input ports of all surfaces
// and one their output ports: JACK wakes each client every period, so fewer clients cost less at
// rest, and an input and an output port cannot share a short name inside one client. The clients
// open with the first backend's createClient and close with the last backend. Never starts a server.
std::unique_ptr<MIDIBackend> makeJackMidiBackend();

}  // namespace krv
