// The JACK implementation of the MIDI port seam, straight on libjack.
#pragma once

#include <memory>

#include "hui/MIDIBackend.h"

namespace krv {

// Every backend of the process shares one JACK client named "Korvane" (JACK adds its own suffix
// when the name is taken): JACK wakes each client every period, so one client costs least at rest,
// and a stable name lets patchbays restore connections. A surface named N has the ports "N in"
// and "N out". The client opens with the first backend's createClient and closes with the last
// backend; after its server went away the next createClient opens a new one. Never starts a server.
std::unique_ptr<MIDIBackend> makeJackMidiBackend();

// How many clients of a vanished server are still being closed in the background (libjack may
// hang there); shutdown waits for them within its time budget.
int jackClientsStillClosing();

}  // namespace krv
