/*
 * Plays the far end of MIDI surfaces for tests as a JACK client of its own. Connecting a surface
 * finds its port pair by short name, registers a matching pair here and returns only once events
 * can pass. After that, sent bytes queue on the surface's link until the next process cycle writes
 * them out, and the same cycle appends incoming events to one shared list that the waiting calls
 * poll. A mutex guards links and events, while atomic counters bumped in JACK's callbacks tell the
 * connecting thread about cycles and broken connections.
 */
#include "support/JackMidiPeer.h"

#include "hui/CycleOrderRule.h"
#include "support/TestTiming.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace krv {
namespace {

// Polls `done` every millisecond until it holds or `deadline` (steadySeconds) passes.
bool pollUntil(double deadline, const std::function<bool()>& done) {
    // The condition is tested before the clock, so one that already holds succeeds even when the
    // deadline has passed.
    while (!done()) {
        if (JackMidiPeer::steadySeconds() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

double JackMidiPeer::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Result<std::unique_ptr<JackMidiPeer>> JackMidiPeer::open(const std::string& serverName, const std::string& clientName) {
    jack_status_t status{};
    // Client names must be unique machine-wide (libjack names its notification socket after them).
    const std::string uniqueName = clientName + "-" + std::to_string(::getpid());
    // JackServerName makes libjack read the trailing server name argument. JackNoStartServer turns
    // an absent server into a failure instead of launching one.
    jack_client_t* client = jack_client_open(uniqueName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, serverName.c_str());
    if (client == nullptr) {
        return Error{"JackMidiPeer", static_cast<int>(status), "cannot open a client on JACK server " + serverName};
    }
    std::unique_ptr<JackMidiPeer> peer(new JackMidiPeer(client));
    // Callbacks must be in place before jack_activate, since JACK refuses to change them on an
    // active client. They keep the raw pointer, which stays valid because returning the unique_ptr
    // moves ownership and not the object.
    jack_set_process_callback(client, &JackMidiPeer::process, peer.get());
    jack_set_port_connect_callback(client, &JackMidiPeer::onConnect, peer.get());
    // On failure the peer goes out of scope here, and its destructor closes the client.
    if (const int rc = jack_activate(client); rc != 0) {
        return Error{"JackMidiPeer", rc, "cannot activate the peer client"};
    }
    return peer;
}

JackMidiPeer::~JackMidiPeer() {
    // Stops the process callback before the members it uses are destroyed.
    jack_deactivate(client_);
    jack_client_close(client_);
}

std::vector<std::string> JackMidiPeer::findPorts(const std::string& shortName, Direction direction) const {
    std::vector<std::string> found;
    // Direction is seen from the port's owner: a surface's input is where this peer's output
    // connects.
    const unsigned long flag = direction == Direction::input ? JackPortIsInput : JackPortIsOutput;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flag);
    // JACK returns null rather than an empty array when no port matches.
    if (names == nullptr) return found;
    for (const char** name = names; *name != nullptr; ++name) {
        jack_port_t* port = jack_port_by_name(client_, *name);
        if (port == nullptr || jack_port_is_mine(client_, port)) continue;
        if (shortName == jack_port_short_name(port)) found.emplace_back(*name);
    }
    jack_free(names);
    return found;
}

// For "A" there must be exactly one port "A in" and one "A out" outside this client; none or two
// of either is an error that reports both counts.
Status JackMidiPeer::connectSurface(const std::string& shortName, ConnectOrder order) {
    const auto inputs = findPorts(shortName + " in", Direction::input);
    const auto outputs = findPorts(shortName + " out", Direction::output);
    if (inputs.size() != 1 || outputs.size() != 1) {
        return Error{"JackMidiPeer", -1,
                     "surface '" + shortName + "' has " + std::to_string(inputs.size()) + " input and " +
                         std::to_string(outputs.size()) + " output ports"};
    }
    auto link = std::make_unique<Link>();
    link->surface = shortName;
    link->surfaceClient = CycleOrderRule::clientOf(inputs[0]);
    // Must be worked out before the new link joins links_, or linkedTo would find that link
    // itself. The disconnection count is likewise read before connecting, so that a quick break is
    // not missed.
    const bool surfaceReconnects = order == ConnectOrder::peerOutputFirst && !linkedTo(link->surfaceClient);
    const int disconnectionsBefore = disconnections_.load();
    link->out = jack_port_register(client_, ("to " + shortName).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    link->in = jack_port_register(client_, ("from " + shortName).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (link->out == nullptr || link->in == nullptr) return Error{"JackMidiPeer", -2, "cannot register peer ports"};
    const auto connectOut = [&]() -> Status {
        if (const int rc = jack_connect(client_, jack_port_name(link->out), inputs[0].c_str()); rc != 0) {
            return Error{"JackMidiPeer", rc, "cannot connect to " + inputs[0]};
        }
        return {};
    };
    const auto connectIn = [&]() -> Status {
        if (const int rc = jack_connect(client_, outputs[0].c_str(), jack_port_name(link->in)); rc != 0) {
            return Error{"JackMidiPeer", rc, "cannot connect from " + outputs[0]};
        }
        return {};
    };
    const bool peerFirst = order == ConnectOrder::peerOutputFirst;
    // A failed first connection returns before the second is tried.
    if (auto first = peerFirst ? connectOut() : connectIn(); !first.ok()) return first;
    if (auto second = peerFirst ? connectIn() : connectOut(); !second.ok()) return second;
    // The link is moved into links_ below, so the port handles needed for the later wait are
    // copied out first.
    jack_port_t* const ourOut = link->out;
    jack_port_t* const ourIn = link->in;
    {
        std::lock_guard lock(mutex_);
        links_.push_back(std::move(link));
    }
    // One time limit covers both waits below, not one each.
    const double deadline = steadySeconds() + test::scaledSeconds(5.0);
    // Both broken, then both made again: until then, what either side sends may be lost.
    const auto madeAgain = [&] {
        // With 4 disconnections before, this needs at least 6 and both ports connected. The port
        // check alone would pass before the break begins, and the count alone while the
        // connections are still down.
        return disconnections_.load() >= disconnectionsBefore + 2 && jack_port_connected(ourOut) != 0 &&
               jack_port_connected(ourIn) != 0;
    };
    if (surfaceReconnects && !pollUntil(deadline, madeAgain)) {
        return Error{"JackMidiPeer", -4, "surface '" + shortName + "' did not make the connections again"};
    }
    // A new connection takes effect in a later process cycle; events written before then are lost.
    const std::uint64_t start = cycles_.load();
    // If the counter stood at 100, this returns at 103.
    if (!pollUntil(deadline, [&] { return cycles_.load() >= start + 3; })) {
        return Error{"JackMidiPeer", -3, "the JACK server runs no process cycles"};
    }
    return {};
}

// Only queues the bytes; a name with no link drops them silently.
void JackMidiPeer::send(const std::string& shortName, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    for (auto& link : links_) {
        if (link->surface == shortName) link->outgoing.push_back(std::move(bytes));
    }
}

void JackMidiPeer::onConnect(std::uint32_t a, std::uint32_t b, int connect, void* self) {
    auto& peer = *static_cast<JackMidiPeer*>(self);
    // JACK passes zero when a connection is broken; new connections are not counted.
    if (connect != 0) return;
    jack_port_t* first = jack_port_by_id(peer.client_, a);
    jack_port_t* second = jack_port_by_id(peer.client_, b);
    const auto mine = [&](jack_port_t* port) { return port != nullptr && jack_port_is_mine(peer.client_, port) != 0; };
    if (mine(first) || mine(second)) ++peer.disconnections_;
}

bool JackMidiPeer::linkedTo(const std::string& client) const {
    std::lock_guard lock(mutex_);
    return std::any_of(links_.begin(), links_.end(), [&](const auto& link) { return link->surfaceClient == client; });
}

int JackMidiPeer::process(std::uint32_t frames, void* self) {
    static_cast<JackMidiPeer*>(self)->processCycle(frames);
    // A nonzero return would make JACK remove the client from its graph.
    return 0;
}

// The test server runs without real-time scheduling, so taking the lock here is harmless.
void JackMidiPeer::processCycle(std::uint32_t frames) {
    // One time and one frame stamp every event of this cycle, so events within a cycle are told
    // apart by their order only.
    const double now = steadySeconds();
    const std::uint32_t frame = jack_last_frame_time(client_);
    lastCycleFrame_.store(frame);
    ++cycles_;
    std::lock_guard lock(mutex_);
    for (auto& link : links_) {
        void* inBuffer = jack_port_get_buffer(link->in, frames);
        const std::uint32_t count = jack_midi_get_event_count(inBuffer);
        for (std::uint32_t k = 0; k < count; ++k) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, inBuffer, k) != 0) continue;
            // The bytes are copied because the event points into a port buffer that is valid only
            // during this cycle.
            received_.push_back({link->surface, std::vector<std::uint8_t>(event.buffer, event.buffer + event.size), now,
                                 frame});
        }
        void* outBuffer = jack_port_get_buffer(link->out, frames);
        // JACK requires this every cycle before writing, even when nothing is queued.
        jack_midi_clear_buffer(outBuffer);
        for (const auto& bytes : link->outgoing) {
            // All events go at frame offset 0, which JACK accepts because offsets may repeat but
            // not decrease.
            jack_midi_event_write(outBuffer, 0, bytes.data(), bytes.size());
        }
        link->outgoing.clear();
    }
}

std::vector<JackMidiPeer::Event> JackMidiPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<JackMidiPeer::Event> JackMidiPeer::receivedFrom(const std::string& shortName) const {
    std::vector<Event> events;
    std::lock_guard lock(mutex_);
    for (const auto& event : received_) {
        if (event.surface == shortName) events.push_back(event);
    }
    return events;
}

void JackMidiPeer::clearReceived() {
    // Later waits then see only events that arrive after this point.
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool JackMidiPeer::waitFor(const std::function<bool(const std::vector<Event>&)>& done, Seconds timeout) const {
    const double deadline = steadySeconds() + test::scaledSeconds(timeout);
    for (;;) {
        // The condition gets a copy of the whole history, so it runs without the lock and also
        // sees events from before the call. It is tested at least once, even with a zero timeout.
        if (done(received())) return true;
        if (steadySeconds() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool JackMidiPeer::waitForBytes(const std::string& shortName, const std::vector<std::uint8_t>& bytes, Seconds timeout,
                                std::size_t count) const {
    return waitFor(
        [&](const std::vector<Event>& events) {
            // Whole events are compared, not parts of them. With a count of 2, one match among
            // three events keeps waiting, and a count of 0 succeeds at once.
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
                       return e.surface == shortName && e.bytes == bytes;
                   })) >= count;
        },
        timeout);
}

}  // namespace krv
