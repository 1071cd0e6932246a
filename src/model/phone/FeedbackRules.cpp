/*
 * Answers two questions about a feedback type: whether its datagram may be built now, and by which
 * route it normally leaves. The first combines a fixed hold-back list with the bank work and
 * connection state passed in; the second is a plain lookup.
 */
#include "model/phone/FeedbackRules.h"

namespace krv {

bool heldBackDuringBankWork(FeedbackType type) {
    switch (type) {
        case FeedbackType::stripName:
        case FeedbackType::meters:
        case FeedbackType::fader:
        case FeedbackType::switches:
        case FeedbackType::pan:
        case FeedbackType::selects:
        case FeedbackType::autoModes:
            return true;
        // Types not listed, such as bankPosition and fullName, can still be built while the bank
        // moves.
        default:
            return false;
    }
}

bool mayBuild(FeedbackType type, BankWork work, bool iosConnected) {
    if (heldBackDuringBankWork(type) && work.running()) {
        return false;
    }
    // Meters need both conditions: no bank work, checked above, and a connected phone.
    return type != FeedbackType::meters || iosConnected;
}

FeedbackRoute usualRoute(FeedbackType type) {
    switch (type) {
        case FeedbackType::meters:
            return FeedbackRoute::broadcast;
        case FeedbackType::fader:
        case FeedbackType::pan:
        case FeedbackType::fullName:
        case FeedbackType::sessionAutoModes:
        case FeedbackType::sessionPans:
            return FeedbackRoute::emitLike;
        case FeedbackType::trackRow:
        case FeedbackType::busy:
        case FeedbackType::helloReply:
            return FeedbackRoute::direct;
        default:
            return FeedbackRoute::emit;
    }
}

}  // namespace krv
