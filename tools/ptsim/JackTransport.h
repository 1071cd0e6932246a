// The simulator's MIDI link over JACK: one client with an input and an output port per surface,
// connected to the receiver's ports found by their short names ("Korvane in" / "Korvane out",
// "Korvane B in" / "Korvane B out") and direction. The only file that knows libjack.
//
// The process callback only moves bytes between the ports and lock-free ring buffers; finding,
// connecting and reconnecting ports happens in maintain(), called from the simulator's loop.
// The server is the one JACK_DEFAULT_SERVER names; it is never started from here.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "FrameRing.h"
#include "HuiBytes.h"
#include "MidiLink.h"

namespace krv::ptsim {

class JackTransport final : public MidiLink {
public:
    JackTransport(std::string clientName, Report report);
    ~JackTransport() override;
    JackTransport(const JackTransport&) = delete;
    JackTransport& operator=(const JackTransport&) = delete;

    std::vector<int> maintain(double now) override;
    void send(int surface, const Bytes& bytes) override;
    std::vector<Received> drain() override;
    bool linked(int surface) const override { return linked_[static_cast<std::size_t>(surface)]; }

private:
    struct PortPair {
        jack_port_t* in = nullptr;   // receives what the receiver's output "Korvane… out" sends
        jack_port_t* out = nullptr;  // feeds the receiver's input "Korvane… in"
    };

    bool openClient();
    void closeClient();
    // Connects every matching port not yet connected; true when a new connection was made.
    bool connectSurface(int surface);
    bool portLinked(int surface) const;
    int process(jack_nframes_t frames);
    void processOutput(int surface, jack_nframes_t frames);
    void processInput(int surface, jack_nframes_t frames);

    static int processThunk(jack_nframes_t frames, void* self);
    static void shutdownThunk(void* self);
    static void registrationThunk(jack_port_id_t, int, void* self);
    static void connectThunk(jack_port_id_t, jack_port_id_t, int, void* self);

    std::string clientName_;
    Report report_;
    jack_client_t* client_ = nullptr;
    std::array<PortPair, 2> ports_{};
    std::array<FrameRing, 2> tx_;  // to each surface; read by the process callback
    FrameRing rx_;                 // from both surfaces, tagged; written by the process callback
    std::mutex txMutex_;  // several threads send; each ring has one producer at a time
    std::atomic<bool> active_{false};  // the client exists; read by senders on other threads
    std::atomic<bool> serverGone_{false};
    std::atomic<bool> graphChanged_{true};
    std::array<std::atomic<bool>, 2> linked_{};  // read by the control channel
    double nextOpenAt_ = 0;
    double nextScanAt_ = 0;
    bool reportedUnavailable_ = false;
};

}  // namespace krv::ptsim
