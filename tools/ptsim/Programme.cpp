#include "Programme.h"

#include <algorithm>
#include <cmath>

namespace krv::ptsim {
namespace {

// About 130 beats a minute: not a multiple of the meter refresh, so the refresh meets every part of a beat.
constexpr double kBeat = 0.46;
constexpr int kMeterFull = 12;

double fraction(double x) { return x - std::floor(x); }

// 0 at the start, 1 at the end, gentle at both ends, as a drawn automation curve.
double ease(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

}  // namespace

int programmeLevel(int track, int side, double now) {
    // Each track and side a little off the others, so no two meters move in lock-step.
    const double t = now + track * 0.173 + side * 0.031;
    double v = 0;
    switch (track % 4) {
        case 0: v = 0.2 + 0.8 * std::exp(-5.0 * fraction(t / kBeat)); break;
        case 1: v = 0.35 + 0.5 * std::exp(-2.0 * fraction(t / (2 * kBeat))); break;
        case 2: v = 0.45 + 0.35 * std::sin(t * 0.9); break;
        default: v = fraction(t / 4.0) < 0.75 ? 0.55 + 0.3 * std::sin(t * 7.0) * std::sin(t * 2.3) : 0.0; break;
    }
    const double section = 0.7 + 0.3 * std::sin(now * 0.23 + track * 1.3);
    return std::clamp(static_cast<int>(std::lround(kMeterFull * v * section)), 0, kMeterFull);
}

Programme::Programme(ProgrammeOptions options) : options_(options) {}

void Programme::step(double now, Session& session, Desk& desk, Outbox& out) {
    if (!started_) maybeStart(now, desk, out);
    if (started_) playMoves(now, session, desk, out);
}

void Programme::maybeStart(double now, Desk& desk, Outbox& out) {
    if (!desk.surface(0).online) return;
    if (onlineSince_ < 0) onlineSince_ = now;
    if (desk.bankPosition() != lastBank_) {
        if (lastBank_ >= 0) bankMovedAt_ = now;
        lastBank_ = desk.bankPosition();
    }
    const bool settled = bankMovedAt_ >= 0 && now - bankMovedAt_ >= options_.settleAfterBankMoves;
    if (!settled && now - onlineSince_ < options_.startAtLatest) return;
    started_ = true;
    nextMoveAt_ = now + options_.moveEvery / 2;
    Event ev;
    ev["ev"] = "programme-start";
    out.events.push_back(std::move(ev));
    if (!desk.playing()) desk.setTransport(true, desk.recording(), out);
}

// The next track to move: the strips of surface A in turn, passing over a fader someone holds.
std::optional<Programme::Move> Programme::nextMove(double now, const Session& session, const Desk& desk) {
    for (int tries = 0; tries < kStripsPerSurface; ++tries) {
        const int strip = moves_++ % kStripsPerSurface;
        const int track = desk.trackOnStrip(0, strip);
        if (track < 0 || desk.surface(0).touched[static_cast<std::size_t>(strip)]) continue;
        const int from = session.tracks()[static_cast<std::size_t>(track)].fader;
        const int to = from > kFaderMax / 2 ? kFaderMax * 35 / 100 : kFaderMax * 80 / 100;
        return Move{track, from, to, now};
    }
    return std::nullopt;
}

void Programme::playMoves(double now, Session& session, Desk& desk, Outbox& out) {
    if (!desk.playing()) {
        move_.reset();  // automation plays only while the transport runs
        return;
    }
    if (!move_ && now >= nextMoveAt_) {
        move_ = nextMove(now, session, desk);
        nextMoveAt_ = now + options_.moveEvery;
        nextStepAt_ = now;
        if (move_) {
            Event ev;
            ev["ev"] = "automation-move";
            ev["track"] = move_->track;
            ev["from"] = move_->from;
            ev["to"] = move_->to;
            out.events.push_back(std::move(ev));
        }
    }
    if (!move_ || now < nextStepAt_) return;
    nextStepAt_ = now + options_.moveStep;
    // A hand on the fader wins over the automation.
    for (int strip = 0; strip < kStripsPerSurface; ++strip) {
        if (desk.trackOnStrip(0, strip) == move_->track && desk.surface(0).touched[static_cast<std::size_t>(strip)]) {
            move_.reset();
            return;
        }
    }
    const double x = (now - move_->startAt) / options_.moveSeconds;
    const int value = move_->from + static_cast<int>(std::lround((move_->to - move_->from) * ease(x)));
    desk.hostFaderMove(move_->track, value, out);
    if (x >= 1) move_.reset();
}

}  // namespace krv::ptsim
