// The demo's session playing: meter levels shaped like music and a few fader automation moves, and
// the moment the transport starts (once the receiver has finished mapping the banks).
//
// Pure, like the Desk: every call takes `now` and appends what it would send to an Outbox.
#pragma once

#include <optional>

#include "Desk.h"

namespace krv::ptsim {

// HUI meter level 0..12 of one side of a track at time `now`: tracks take turns as drums (a hit on
// every beat that decays), bass (a pulse on the half bar), a pad (slow swell) and a vocal (phrases
// with rests between), all under a slow section envelope, so the meters rise and fall and differ
// from track to track.
int programmeLevel(int track, int side, double now);

struct ProgrammeOptions {
    // The transport starts once the bank has rested this long after it last moved (the receiver's
    // scan steps the bank; playing would postpone it) ...
    double settleAfterBankMoves = 1.5;
    // ... or this long after the first surface came online, if the bank never moves.
    double startAtLatest = 8.0;
    double moveEvery = 2.5;     // a new fader move starts this often while playing
    double moveSeconds = 1.2;   // how long one move glides
    double moveStep = 0.05;     // fader updates during a glide
};

class Programme {
public:
    explicit Programme(ProgrammeOptions options = {});

    // Starts the transport when the time has come, then plays the fader moves while it runs.
    void step(double now, Session& session, Desk& desk, Outbox& out);

    bool started() const { return started_; }

private:
    struct Move {
        int track;
        int from;
        int to;
        double startAt;
    };

    void maybeStart(double now, Desk& desk, Outbox& out);
    void playMoves(double now, Session& session, Desk& desk, Outbox& out);
    std::optional<Move> nextMove(double now, const Session& session, const Desk& desk);

    ProgrammeOptions options_;
    bool started_ = false;
    double onlineSince_ = -1;
    int lastBank_ = -1;
    double bankMovedAt_ = -1;
    std::optional<Move> move_;
    double nextMoveAt_ = -1;
    double nextStepAt_ = -1;
    int moves_ = 0;
};

}  // namespace krv::ptsim
