// A JACK MIDI client standing in for Pro Tools: finds a surface's ports ("N in", "N out" for the
// surface N) by short name and direction, connects to them, sends bytes and records what comes back, with time stamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/Result.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace krv {

class JackMidiPeer {
public:
    // As seen from the port's owner: an input port receives, an output port sends.
    enum class Direction { input, output };

    struct Event {
        std::string surface;             // short name of the surface port it came from
        std::vector<std::uint8_t> bytes;  // one MIDI event
        double time;                     // steady-clock seconds when the peer read it
        std::uint32_t frame;             // jack_last_frame_time of the cycle that read it
    };

    // JACK2 runs two clients connected both ways in the order of the first connection: the one that
    // closes the loop carries its events into the next cycle only. The receiver makes a peer's
    // connections again when the peer's output came first, so that the surface runs first either way.
    enum class ConnectOrder {
        peerOutputFirst,     // the surface then makes the connections again, its output first
        surfaceOutputFirst,  // the surface runs first: what the peer sends arrives one cycle late
    };

    // Opens a client on the named server (never starting one) and activates it. The process id
    // is appended to the client name, which libjack needs unique across the machine.
    static Result<std::unique_ptr<JackMidiPeer>> open(const std::string& serverName,
                                                      const std::string& clientName = "krv-peer");
    ~JackMidiPeer();
    JackMidiPeer(const JackMidiPeer&) = delete;
    JackMidiPeer& operator=(const JackMidiPeer&) = delete;

    // Full names of other clients' MIDI ports with this short name and direction.
    std::vector<std::string> findPorts(const std::string& shortName, Direction direction) const;

    // Connects a pair of the peer's own ports to the surface named `shortName`: the peer's
    // output to the surface's one input port "`shortName` in", the surface's one output port
    // "`shortName` out" to the peer's input.
    // Returns once the connections carry events; with the peer's output first (and this peer not yet
    // connected to the surface's client), once the surface has also made them again.
    Status connectSurface(const std::string& shortName, ConnectOrder order = ConnectOrder::peerOutputFirst);

    // Queues one event for the surface's input; it goes out in the next process cycle.
    void send(const std::string& shortName, std::vector<std::uint8_t> bytes);

    std::vector<Event> received() const;
    std::vector<Event> receivedFrom(const std::string& shortName) const;
    void clearReceived();

    // Waits until `done(received events)` holds, at most `timeout` seconds stretched by the
    // test-timing factor (support/TestTiming.h).
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done, Seconds timeout) const;
    // Waits until `count` events from the surface equal `bytes`.
    bool waitForBytes(const std::string& shortName, const std::vector<std::uint8_t>& bytes, Seconds timeout,
                      std::size_t count = 1) const;

    static double steadySeconds();
    // Connections to or from this peer's ports broken so far (by anyone).
    int disconnectionsSeen() const { return disconnections_.load(); }
    // The start frame (jack_last_frame_time) of the latest process cycle this peer has run.
    std::uint32_t lastCycleFrame() const { return lastCycleFrame_.load(); }

private:
    struct Link {
        std::string surface;
        std::string surfaceClient;    // the JACK client holding the surface's ports
        jack_port_t* out = nullptr;  // ours, to the surface's input
        jack_port_t* in = nullptr;   // ours, from the surface's output
        std::vector<std::vector<std::uint8_t>> outgoing;
    };

    explicit JackMidiPeer(jack_client_t* client) : client_(client) {}
    static int process(std::uint32_t frames, void* self);
    static void onConnect(std::uint32_t a, std::uint32_t b, int connect, void* self);
    bool linkedTo(const std::string& client) const;
    void processCycle(std::uint32_t frames);

    jack_client_t* client_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<Event> received_;
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<int> disconnections_{0};
    std::atomic<std::uint32_t> lastCycleFrame_{0};
};

}  // namespace krv
