// When a feedback message may be built and which way it leaves: the hold-back during bank work and the routing.
#pragma once

#include "model/phone/PhoneFrame.h"

namespace krv {

// How a datagram reaches the phone.
enum class FeedbackRoute {
    emit,        // the model's emit: the full-state client while one is served, else the owner
    emitLike,    // the same choice made by the sender itself
    broadcast,   // to the owner, whatever full-state send runs
    direct,      // to one given client key
};

// The bank is moving under the receiver's control; per-strip feedback waits for the final burst.
struct BankWork {
    bool seeking = false;
    bool calibrating = false;
    bool groupApplying = false;

    bool running() const { return seeking || calibrating || groupApplying; }
};

// True for the messages held back while bank work runs: strip names, meters, faders, switches,
// pans, selects, automation modes.
bool heldBackDuringBankWork(FeedbackType type);

// Whether a message of this type may be built now. Meters additionally stream only while a phone is connected.
bool mayBuild(FeedbackType type, BankWork work, bool iosConnected);

// The usual route of each type. Track rows go direct during a full-state send and broadcast otherwise;
// the caller decides that one.
FeedbackRoute usualRoute(FeedbackType type);

}  // namespace krv
