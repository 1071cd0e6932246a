// The activity-log lines about the MIDI system being missing, lost or misconfigured.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hui/MIDIBackend.h"
#include "runtime/Clock.h"

namespace krv {

// What is missing, in the user's language: "no JACK server is running (JACK_DEFAULT_SERVER=…)" or
// "the ALSA sequencer cannot be opened: …".
std::string midiUnavailableText(const MIDIUnavailable& cause);

// Said once when the receiver starts waiting for the MIDI system.
std::string midiWaitingLine(Seconds retryInterval);

// Said once when the ports vanished under a running receiver (its JACK server went away).
std::string midiLostLine();

// A warning for a KRV_MIDI value that names no backend; none for "jack", "alsa", empty or unset.
std::optional<std::string> midiChoiceWarning(std::optional<std::string_view> krvMidi);

}  // namespace krv
