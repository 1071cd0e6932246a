#include "JackTransport.h"

#include <cstring>
#include <thread>

#include <jack/midiport.h>

namespace krv::ptsim {
namespace {

constexpr std::size_t kRingBytes = 1 << 16;
constexpr double kReopenInterval = 1.0;
constexpr double kRescanInterval = 0.5;  // also catches changes whose callbacks we missed
constexpr std::array<const char*, 2> kReceiverPort{"Korvane", "Korvane B"};  // the surfaces' names
constexpr std::array<const char*, 2> kReceiverIn{"Korvane in", "Korvane B in"};
constexpr std::array<const char*, 2> kReceiverOut{"Korvane out", "Korvane B out"};
constexpr std::array<const char*, 2> kOurIn{"hui-a-in", "hui-b-in"};
constexpr std::array<const char*, 2> kOurOut{"hui-a-out", "hui-b-out"};

// libjack reports failures through a process-wide hook; keep them out of stderr.
void quietJackError(const char*) {}

// Clients of a vanished server still being closed on a thread of their own.
std::atomic<int> closesPending{0};

}  // namespace

JackTransport::JackTransport(std::string clientName, Report report)
    : clientName_(std::move(clientName)), report_(std::move(report)), tx_{FrameRing(kRingBytes), FrameRing(kRingBytes)},
      rx_(kRingBytes) {
    jack_set_error_function(quietJackError);
    jack_set_info_function(quietJackError);
}

JackTransport::~JackTransport() { closeClient(); }

bool JackTransport::openClient() {
    // libjack can crash when a client opens while the close of a vanished server's client still runs.
    if (closesPending.load() > 0) return false;
    jack_status_t status{};
    client_ = jack_client_open(clientName_.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) {
        if (!reportedUnavailable_) report_("jack-unavailable", "no JACK server (status " + std::to_string(status) + ")");
        reportedUnavailable_ = true;
        return false;
    }
    reportedUnavailable_ = false;
    serverGone_ = false;
    for (std::size_t s = 0; s < ports_.size(); ++s) {
        ports_[s].in = jack_port_register(client_, kOurIn[s], JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        ports_[s].out = jack_port_register(client_, kOurOut[s], JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    }
    jack_set_process_callback(client_, processThunk, this);
    jack_on_shutdown(client_, shutdownThunk, this);
    jack_set_port_registration_callback(client_, registrationThunk, this);
    jack_set_port_connect_callback(client_, connectThunk, this);
    if (jack_activate(client_) != 0) {
        report_("jack-error", "cannot activate the client");
        closeClient();
        return false;
    }
    active_ = true;
    report_("jack-open", jack_get_client_name(client_));
    graphChanged_ = true;
    return true;
}

void JackTransport::closeClient() {
    if (client_ == nullptr) return;
    active_ = false;
    if (!serverGone_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    } else {
        // A client whose server went away may hang in jack_client_close on a lock libjack never
        // frees; closed in the background, the loop goes on and opens a client on the next server
        // once that close has returned.
        closesPending.fetch_add(1);
        std::thread([client = client_] {
            jack_client_close(client);
            closesPending.fetch_sub(1);
        }).detach();
    }
    client_ = nullptr;
    ports_ = {};
    for (auto& l : linked_) l = false;
}

std::vector<int> JackTransport::maintain(double now) {
    std::vector<int> cameUp;
    // Handles the flag set by shutdownThunk() here, because a JACK client must not be closed from
    // inside its own callback. A loss noticed at 20.0 s is followed by a new attempt no earlier
    // than 21.0 s.
    if (client_ != nullptr && serverGone_) {
        report_("jack-closed", "the JACK server went away");
        closeClient();
        nextOpenAt_ = now + kReopenInterval;
    }
    if (client_ == nullptr) {
        if (now < nextOpenAt_) return cameUp;
        nextOpenAt_ = now + kReopenInterval;
        if (!openClient()) return cameUp;
    }
    // The flag is taken before the scan, so a change that arrives during it triggers another scan
    // instead of being lost. Without a change, a scan at 10.0 s makes a call at 10.2 s return here
    // and one at 10.5 s scan again.
    if (!graphChanged_.exchange(false) && now < nextScanAt_) return cameUp;
    nextScanAt_ = now + kRescanInterval;
    for (int s = 0; s < 2; ++s) {
        bool fresh = connectSurface(s);
        bool up = portLinked(s);
        bool was = linked_[static_cast<std::size_t>(s)];
        if (up != was) {
            linked_[static_cast<std::size_t>(s)] = up;
            report_(up ? "link-up" : "link-down", kReceiverPort[static_cast<std::size_t>(s)]);
        }
        // A receiver that restarts between two scans can look linked both times; the new
        // connection is then the only sign that it needs to be reported as up.
        if (up && (!was || fresh)) cameUp.push_back(s);
    }
    return cameUp;
}

bool JackTransport::connectSurface(int s) {
    bool connected = false;
    PortPair& pair = ports_[static_cast<std::size_t>(s)];
    // The receiver's input ports take what we send; its output ports feed our input. Its output
    // first, as Pro Tools' users are told to: then the receiver runs first in each cycle and need
    // not make the connections again.
    for (bool theirInput : {false, true}) {
        const char* wanted = (theirInput ? kReceiverIn : kReceiverOut)[static_cast<std::size_t>(s)];
        const char** names =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, theirInput ? JackPortIsInput : JackPortIsOutput);
        if (names == nullptr) continue;
        for (const char** n = names; *n != nullptr; ++n) {
            jack_port_t* port = jack_port_by_name(client_, *n);
            if (port == nullptr || jack_port_is_mine(client_, port)) continue;
            if (std::strcmp(jack_port_short_name(port), wanted) != 0) continue;
            jack_port_t* ours = theirInput ? pair.out : pair.in;
            if (jack_port_connected_to(ours, *n)) continue;
            int rc = theirInput ? jack_connect(client_, jack_port_name(ours), *n)
                                : jack_connect(client_, *n, jack_port_name(ours));
            if (rc != 0) continue;
            connected = true;
            report_("connect", theirInput ? std::string(jack_port_name(ours)) + " -> " + *n
                                          : std::string(*n) + " -> " + jack_port_name(ours));
        }
        jack_free(static_cast<void*>(names));
    }
    return connected;
}

bool JackTransport::portLinked(int s) const {
    const PortPair& pair = ports_[static_cast<std::size_t>(s)];
    // One connection in each direction is required, so a surface wired only one way counts as
    // down.
    return pair.in != nullptr && pair.out != nullptr && jack_port_connected(pair.in) > 0 &&
           jack_port_connected(pair.out) > 0;
}

void JackTransport::send(int surface, const Bytes& bytes) {
    if (surface < 0 || surface > 1 || bytes.empty()) return;
    // Without a client the bytes would only pile up; Pro Tools' output to a missing port is lost too.
    if (!active_) return;
    std::lock_guard lock(txMutex_);
    // The push is all or nothing: when the ring is full the message is dropped whole, never cut
    // short.
    tx_[static_cast<std::size_t>(surface)].push(static_cast<std::uint8_t>(surface), bytes.data(), bytes.size());
}

std::vector<MidiLink::Received> JackTransport::drain() {
    std::vector<Received> out;
    std::uint8_t tag = 0;
    std::size_t size = 0;
    while (rx_.front(tag, size)) {
        // front() supplies the size first, so the buffer is large enough before pop() writes into
        // it. The tag is the surface index that processInput() stored.
        Received r{tag, Bytes(size)};
        rx_.pop(r.bytes.data());
        out.push_back(std::move(r));
    }
    return out;
}

// Both surfaces are served in turn on the same thread, which keeps rx_ to a single producer
// although two ports feed it.
int JackTransport::process(jack_nframes_t frames) {
    for (int s = 0; s < 2; ++s) {
        processOutput(s, frames);
        processInput(s, frames);
    }
    return 0;
}

void JackTransport::processOutput(int s, jack_nframes_t frames) {
    jack_port_t* port = ports_[static_cast<std::size_t>(s)].out;
    if (port == nullptr) return;
    void* buffer = jack_port_get_buffer(port, frames);
    // JACK requires this every period before events are written, even when there is nothing to
    // send.
    jack_midi_clear_buffer(buffer);
    FrameRing& ring = tx_[static_cast<std::size_t>(s)];
    std::uint8_t tag = 0;
    std::size_t size = 0;
    jack_nframes_t time = 0;
    while (ring.front(tag, size)) {
        // The frame is removed only after space is reserved, so a refused one stays at the front
        // of the ring. pop() then copies straight into JACK's buffer.
        jack_midi_data_t* slot = jack_midi_event_reserve(buffer, time, size);
        if (slot == nullptr) break;  // the period's buffer is full: the rest goes next period
        ring.pop(slot);
        // Event times must not decrease and must stay inside the period. With 4 frames, six
        // messages get times 0, 1, 2, 3, 3, 3.
        if (time + 1 < frames) ++time;
    }
}

void JackTransport::processInput(int s, jack_nframes_t frames) {
    jack_port_t* port = ports_[static_cast<std::size_t>(s)].in;
    if (port == nullptr) return;
    void* buffer = jack_port_get_buffer(port, frames);
    jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
        // Leaving here also gives up this surface's remaining events of the period.
        if (!rx_.push(static_cast<std::uint8_t>(s), ev.buffer, ev.size)) return;  // reader too slow: drop
    }
}

int JackTransport::processThunk(jack_nframes_t frames, void* self) {
    return static_cast<JackTransport*>(self)->process(frames);
}

// Runs outside the simulator's loop, so it only leaves a mark for maintain().
void JackTransport::shutdownThunk(void* self) {
    auto* t = static_cast<JackTransport*>(self);
    t->serverGone_ = true;
}

void JackTransport::registrationThunk(jack_port_id_t, int, void* self) {
    static_cast<JackTransport*>(self)->graphChanged_ = true;
}

void JackTransport::connectThunk(jack_port_id_t, jack_port_id_t, int, void* self) {
    static_cast<JackTransport*>(self)->graphChanged_ = true;
}

}  // namespace krv::ptsim
