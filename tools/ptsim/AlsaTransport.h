// The simulator's MIDI link over the ALSA sequencer: one client with a port per surface, subscribed
// to and from the receiver's ports named "Korvane" and "Korvane B". The only file that knows the
// ALSA sequencer API. Built only where libasound is found; used where /dev/snd/seq exists.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "MidiLink.h"

struct _snd_seq;
struct snd_midi_event;

namespace krv::ptsim {

class AlsaTransport final : public MidiLink {
public:
    // Null when the sequencer cannot be opened.
    static std::unique_ptr<AlsaTransport> open(const std::string& clientName, Report report);
    ~AlsaTransport() override;

    std::vector<int> maintain(double now) override;
    void send(int surface, const Bytes& bytes) override;
    std::vector<Received> drain() override;
    bool linked(int surface) const override { return linked_[static_cast<std::size_t>(surface)]; }

private:
    using Address = std::pair<int, int>;  // client, port
    struct Side {
        int port = -1;
        std::set<Address> to;    // receiver inputs we write to
        std::set<Address> from;  // receiver outputs we read from
        snd_midi_event* encoder = nullptr;
        snd_midi_event* decoder = nullptr;
    };

    AlsaTransport(_snd_seq* seq, Report report);
    bool connectSurface(int surface);
    void forgetVanished(Side& side);

    _snd_seq* seq_;
    Report report_;
    std::mutex mutex_;  // the sequencer handle and the coders are not thread-safe
    std::array<Side, 2> sides_;
    std::array<std::atomic<bool>, 2> linked_{};
    double nextScanAt_ = 0;
};

}  // namespace krv::ptsim
