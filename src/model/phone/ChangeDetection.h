// Memory of what was last sent, so that "if changed" senders skip a datagram the phone already has.
#pragma once

#include <utility>

#include "model/phone/PhoneFrame.h"

namespace krv {

// The last datagram of one kind (switches, automation modes). Starts empty, so the first comparison
// always finds a change.
class LastSentPayload {
public:
    // True, and remembered, when `payload` differs from the last one in length or bytes.
    bool changed(const Datagram& payload) {
        if (payload == last_) {
            return false;
        }
        last_ = payload;
        return true;
    }

    // For unconditional sends, which still update the memory.
    void remember(Datagram payload) { last_ = std::move(payload); }

    const Datagram& bytes() const { return last_; }

private:
    Datagram last_;
};

// The transport state last sent. Both start false: a stopped transport is not announced by the
// change check alone; the full-state send that answers every hello carries it.
struct LastSentTransport {
    bool lastSentPlaying = false;
    bool lastSentRecording = false;

    // True, and remembered, when either flag differs from what was last sent.
    bool changed(bool playing, bool recording) {
        if (playing == lastSentPlaying && recording == lastSentRecording) {
            return false;
        }
        lastSentPlaying = playing;
        lastSentRecording = recording;
        return true;
    }
};

}  // namespace krv
