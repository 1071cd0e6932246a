/*
 * Delays chosen batches of outgoing MIDI by a random time while keeping each surface's messages in
 * order. isLateAnswer classes an Outbox as late or not, admit returns what may go at once and
 * queues the rest, and due hands over what has reached its time. The per-surface queues are the
 * state these calls share.
 */
#include "LateAnswers.h"

#include <algorithm>

namespace krv::ptsim {

namespace {
bool isDisplaySysex(const Bytes& bytes) {
    static constexpr std::uint8_t prefix[] = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10};
    // Strictly longer than the prefix, so std::equal never reads past a short message.
    return bytes.size() > sizeof prefix && std::equal(std::begin(prefix), std::end(prefix), bytes.begin());
}
}  // namespace

LateAnswers::LateAnswers(double delaySeconds, unsigned seed) : delay_(std::max(0.0, delaySeconds)), random_(seed) {}

void LateAnswers::setDelay(double delaySeconds) { delay_ = std::max(0.0, delaySeconds); }

bool LateAnswers::isLateAnswer(const Outbox& out) {
    for (const auto& e : out.events) {
        // A missing field reads as -1, so an event lacking both, or a bank move ending where it
        // began, does not count.
        if (e.value("ev", "") == "bank" && e.value("from", -1) != e.value("to", -1)) return true;
    }
    return std::any_of(out.midi.begin(), out.midi.end(), [](const Outbox::Midi& m) { return isDisplaySysex(m.bytes); });
}

std::vector<Outbox::Midi> LateAnswers::admit(std::vector<Outbox::Midi> midi, bool late, double now,
                                             std::vector<double>* delays) {
    if (!holding()) return midi;
    // With the delay set back to 0, nothing new is held, but nothing passes what still is.
    late = late && enabled();
    std::vector<Outbox::Midi> passed;
    double at = now;
    if (late && !midi.empty()) {
        std::uniform_real_distribution<double> factor(0.5, 1.5);
        // One draw serves the whole batch: a delay of 0.2 gives 0.1 to 0.3 s.
        const double chosen = delay_ * factor(random_);
        at = now + chosen;
        if (delays != nullptr) delays->push_back(chosen);
    }
    for (auto& m : midi) {
        auto& queue = queues_[static_cast<std::size_t>(std::clamp(m.surface, 0, kSurfaceCount - 1))];
        if (!late && queue.empty()) {
            passed.push_back(std::move(m));
            continue;
        }
        // Never before what is already held for this surface: order is kept per surface.
        const double when = queue.empty() ? at : std::max(at, queue.back().at);
        // If the queue ends at 5.3, a message due at 5.1 waits until 5.3.
        queue.push_back(Held{when, std::move(m)});
    }
    return passed;
}

std::vector<Outbox::Midi> LateAnswers::due(double now) {
    std::vector<Outbox::Midi> out;
    for (auto& queue : queues_) {
        // Times never decrease within a queue, so the first message not yet due ends its turn.
        while (!queue.empty() && queue.front().at <= now) {
            out.push_back(std::move(queue.front().midi));
            queue.pop_front();
        }
    }
    return out;
}

std::size_t LateAnswers::held() const {
    std::size_t n = 0;
    for (const auto& q : queues_) n += q.size();
    return n;
}

}  // namespace krv::ptsim
