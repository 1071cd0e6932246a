/*
 * Carries MIDI bytes between two simulated surfaces and the receiver's sequencer ports. After
 * open, the caller repeats maintain, which finds the receiver's ports by name, subscribes to them
 * and says which surfaces came up; send and drain then move bytes through each surface's own
 * encoder and decoder. The sequencer handle, coders and address sets are shared, so these three
 * methods take one mutex, while the link flags are atomic and can be read without it.
 */
#include "AlsaTransport.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace krv::ptsim {
namespace {

// In the same unit as the `now` given to maintain.
constexpr double kRescanInterval = 0.5;
constexpr std::size_t kCoderBytes = 1024;  // the longest message a surface or host sends is far shorter
// Both arrays are indexed by surface. Port names are compared whole, so "Korvane" does not match
// "Korvane B".
constexpr std::array<const char*, 2> kReceiverPort{"Korvane", "Korvane B"};
constexpr std::array<const char*, 2> kOurPort{"hui-a", "hui-b"};

// A port must offer both bits: the access itself and permission for others to subscribe to it.
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

// libasound prints its failures to stderr; a missing sequencer is an expected answer here.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<AlsaTransport> AlsaTransport::open(const std::string& clientName, Report report) {
    snd_lib_error_set_handler(quietAlsaError);
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
    snd_seq_set_client_name(seq, clientName.c_str());
    // From here the link owns the handle, so the early return below also closes it and frees the
    // coders already made.
    auto link = std::unique_ptr<AlsaTransport>(new AlsaTransport(seq, std::move(report)));
    for (std::size_t s = 0; s < link->sides_.size(); ++s) {
        Side& side = link->sides_[s];
        side.port = snd_seq_create_simple_port(seq, kOurPort[s], kReadable | kWritable,
                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (side.port < 0 || snd_midi_event_new(kCoderBytes, &side.encoder) < 0 ||
            snd_midi_event_new(kCoderBytes, &side.decoder) < 0) {
            return nullptr;
        }
        snd_midi_event_no_status(side.decoder, 1);  // every message with its own status byte
    }
    link->report_("alsa-open", std::to_string(snd_seq_client_id(seq)));
    return link;
}

AlsaTransport::AlsaTransport(snd_seq_t* seq, Report report) : seq_(seq), report_(std::move(report)) {}

AlsaTransport::~AlsaTransport() {
    for (auto& side : sides_) {
        if (side.encoder != nullptr) snd_midi_event_free(side.encoder);
        if (side.decoder != nullptr) snd_midi_event_free(side.decoder);
    }
    snd_seq_close(seq_);
}

// Returns the surfaces that need a fresh start, not those that are merely up. Calls before the
// next scan time return an empty list.
std::vector<int> AlsaTransport::maintain(double now) {
    std::vector<int> cameUp;
    if (now < nextScanAt_) return cameUp;
    nextScanAt_ = now + kRescanInterval;
    // Held while report_ runs, so the callback must not call send, drain or maintain: the mutex is
    // not recursive.
    std::lock_guard lock(mutex_);
    for (int s = 0; s < 2; ++s) {
        Side& side = sides_[static_cast<std::size_t>(s)];
        // Dropping old addresses first lets a receiver that restarted under a new address be
        // replaced in a single scan.
        forgetVanished(side);
        bool fresh = connectSurface(s);
        // Up means at least one subscription in each direction.
        bool up = !side.to.empty() && !side.from.empty();
        bool was = linked_[static_cast<std::size_t>(s)];
        if (up != was) {
            linked_[static_cast<std::size_t>(s)] = up;
            report_(up ? "link-up" : "link-down", kReceiverPort[static_cast<std::size_t>(s)]);
        }
        // A receiver that restarts between two scans leaves `up` and `was` both true; `fresh` is
        // what still gets its surface returned.
        if (up && (!was || fresh)) cameUp.push_back(s);
    }
    return cameUp;
}

void AlsaTransport::forgetVanished(Side& side) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    for (auto* set : {&side.to, &side.from}) {
        for (auto it = set->begin(); it != set->end();) {
            // The name is checked as well as the address, since a client number can be reused by
            // another program. The index comes from pointer distance, so `side` must be an element
            // of sides_.
            bool gone = snd_seq_get_any_port_info(seq_, it->first, it->second, info) < 0 ||
                        std::strcmp(snd_seq_port_info_get_name(info), kReceiverPort[static_cast<std::size_t>(&side - sides_.data())]) != 0;
            it = gone ? set->erase(it) : std::next(it);
        }
    }
}

bool AlsaTransport::connectSurface(int s) {
    Side& side = sides_[static_cast<std::size_t>(s)];
    const int self = snd_seq_client_id(seq_);
    bool connected = false;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Starting from -1 makes the query begin with the first client; the same holds for ports
    // below.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == self) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            if (std::strcmp(snd_seq_port_info_get_name(port), kReceiverPort[static_cast<std::size_t>(s)]) != 0) continue;
            const Address address{id, snd_seq_port_info_get_port(port)};
            const unsigned caps = snd_seq_port_info_get_capability(port);
            const std::string where = std::to_string(address.first) + ":" + std::to_string(address.second);
            // Addresses already held are skipped. A refused subscription is not stored, so the
            // next scan tries it again.
            if ((caps & kWritable) == kWritable && side.to.count(address) == 0 &&
                snd_seq_connect_to(seq_, side.port, address.first, address.second) >= 0) {
                side.to.insert(address);
                connected = true;
                report_("connect", std::string(kOurPort[static_cast<std::size_t>(s)]) + " -> " + where);
            }
            if ((caps & kReadable) == kReadable && side.from.count(address) == 0 &&
                snd_seq_connect_from(seq_, side.port, address.first, address.second) >= 0) {
                side.from.insert(address);
                connected = true;
                report_("connect", where + " -> " + kOurPort[static_cast<std::size_t>(s)]);
            }
        }
    }
    return connected;
}

void AlsaTransport::send(int surface, const Bytes& bytes) {
    if (surface < 0 || surface > 1 || bytes.empty()) return;
    std::lock_guard lock(mutex_);
    Side& side = sides_[static_cast<std::size_t>(surface)];
    // Drops any half message left by an earlier call, so its bytes cannot mix with these.
    snd_midi_event_reset_encode(side.encoder);
    snd_seq_event_t ev;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        snd_seq_ev_clear(&ev);
        // One call takes the bytes for at most one event. Six bytes holding two three-byte
        // messages give two events, with `offset` going from 0 to 3 to 6.
        long used = snd_midi_event_encode(side.encoder, bytes.data() + offset, static_cast<long>(bytes.size() - offset), &ev);
        if (used <= 0) return;
        offset += static_cast<std::size_t>(used);
        if (ev.type == SND_SEQ_EVENT_NONE) continue;  // the message is not complete yet
        // The event goes to all subscribers of our port, bypasses the queues and is sent without
        // output buffering, so no flush is needed.
        snd_seq_ev_set_source(&ev, side.port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_event_output_direct(seq_, &ev);
    }
}

std::vector<MidiLink::Received> AlsaTransport::drain() {
    std::vector<Received> out;
    std::lock_guard lock(mutex_);
    snd_seq_event_t* ev = nullptr;
    // The handle is non-blocking, so an empty input queue gives a negative result and ends the
    // loop. The event belongs to the library and is not freed here.
    while (snd_seq_event_input(seq_, &ev) >= 0 && ev != nullptr) {
        for (std::size_t s = 0; s < sides_.size(); ++s) {
            if (ev->dest.port != sides_[s].port) continue;
            unsigned char buf[kCoderBytes];
            // Events that have no MIDI byte form give no positive length and are skipped.
            long n = snd_midi_event_decode(sides_[s].decoder, buf, sizeof buf, ev);
            if (n > 0) out.push_back({static_cast<int>(s), Bytes(buf, buf + n)});
        }
    }
    return out;
}

}  // namespace krv::ptsim
