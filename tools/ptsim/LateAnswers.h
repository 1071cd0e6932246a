// A host under load (--slow MS): Pro Tools answers bank moves and name updates late, by a delay
// that jitters around MS. What a surface would have received at once is held and released later,
// never out of order: anything sent to a surface behind a held answer waits behind it.
//
// Pure: the caller passes `now` (seconds on a steady clock) and sends what comes back.
#pragma once

#include <deque>
#include <random>
#include <vector>

#include "Desk.h"

namespace krv::ptsim {

class LateAnswers {
public:
    // `delaySeconds` 0: nothing is held. Each held answer waits a delay drawn uniformly from
    // [0.5, 1.5] × delaySeconds.
    LateAnswers(double delaySeconds, unsigned seed);

    bool enabled() const { return delay_ > 0; }
    // Answers are delayed now or some are still held.
    bool holding() const { return enabled() || held() > 0; }
    // A new delay for answers admitted from now on; what is held keeps its time.
    void setDelay(double delaySeconds);

    // True when the outbox answers a bank move or carries names: a strip's display update.
    static bool isLateAnswer(const Outbox& out);

    // The MIDI of one state change: returns what goes out now and keeps the rest. `late` holds it all
    // for a fresh delay; otherwise only what must wait behind answers already held for its surface.
    // `delays` receives the delay chosen for a held answer, in seconds.
    std::vector<Outbox::Midi> admit(std::vector<Outbox::Midi> midi, bool late, double now,
                                    std::vector<double>* delays = nullptr);
    // Held MIDI whose time has come, in the order it was admitted per surface.
    std::vector<Outbox::Midi> due(double now);
    std::size_t held() const;

private:
    struct Held {
        double at;
        Outbox::Midi midi;
    };
    double delay_;
    std::mt19937 random_;
    std::array<std::deque<Held>, kSurfaceCount> queues_;
};

}  // namespace krv::ptsim
