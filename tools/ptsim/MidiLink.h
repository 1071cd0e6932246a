// The simulator's MIDI connection to the receiver's two port pairs, whatever carries it (JACK, or the
// ALSA sequencer where it exists). The loop calls maintain() and drain(); any thread may send().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HuiBytes.h"

namespace krv::ptsim {

class MidiLink {
public:
    struct Received {
        int surface;
        Bytes bytes;
    };
    // A line for the log: kind and detail.
    using Report = std::function<void(const std::string& kind, const std::string& detail)>;

    virtual ~MidiLink() = default;

    // Opens the backend when it is there, re-finds and connects the receiver's ports. Returns the
    // surfaces whose link (both directions) has just come up, or that were just connected to ports
    // they were not connected to before (a receiver that restarted quickly).
    virtual std::vector<int> maintain(double now) = 0;
    virtual void send(int surface, const Bytes& bytes) = 0;
    virtual std::vector<Received> drain() = 0;
    virtual bool linked(int surface) const = 0;
};

// KRV_MIDI=jack or alsa forces a backend; otherwise the ALSA sequencer when it can be opened (and was
// built in), else JACK. `error` is set when a forced backend is not available.
std::unique_ptr<MidiLink> makeMidiLink(const std::string& clientName, MidiLink::Report report, std::string& error);

}  // namespace krv::ptsim
