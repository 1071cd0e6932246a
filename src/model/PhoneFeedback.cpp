// Every feedback message to the phone: when it is held back, how it is routed, what it carries.
#include "model/ReceiverModel.h"
#include "model/phone/BankFeedback.h"
#include "model/phone/LinkMessages.h"
#include "model/phone/SessionChunks.h"
#include "model/phone/StripFeedback.h"
#include "model/phone/TrackRow.h"
#include "net/UDPServer.h"

namespace krv {

// Routes by `snapshotTarget`: while it is set, everything sent through here goes to that one
// client, otherwise to all of them. The senders below rely on this and take no client key. Without
// a UDP server the bytes are dropped.
void ReceiverModel::emit(const std::vector<std::uint8_t>& bytes) {
    if (!udp) return;
    if (snapshotTarget) {
        udp->send(bytes, *snapshotTarget);
    } else {
        udp->broadcast(bytes);
    }
}

// Ignores `snapshotTarget`, so it reaches every client even while a snapshot for one of them is
// being sent.
void ReceiverModel::broadcast(const std::vector<std::uint8_t>& bytes) {
    if (udp) udp->broadcast(bytes);
}

void ReceiverModel::sendDirect(const std::vector<std::uint8_t>& bytes, const ClientKey& key) {
    if (udp) udp->send(bytes, key);
}

void ReceiverModel::sendTrackNameToClient(int strip, const std::string& name) {
    if (bankWorkRunning()) return;
    emit(buildTrackName(strip, name));
}

void ReceiverModel::sendFaderToClient(int strip, double value) {
    if (bankWorkRunning()) return;
    emit(buildFader(strip, value));
}

// The `krv::` prefix is needed: inside the class the plain name finds this member, which hides the
// free function.
std::vector<std::uint8_t> ReceiverModel::buildSwitchPayload() const {
    return krv::buildSwitchPayload(SwitchLists{muteRawOn, muteBlinkUntil, soloCache, recRawOn, recBlinkUntil}, winW,
                                   now());
}

void ReceiverModel::sendSwitchesIfChanged() {
    // Returning before `lastSentSwitches` is touched keeps the change pending: the first call
    // after the bank work still sees a difference and sends it.
    if (bankWorkRunning()) return;
    std::vector<std::uint8_t> payload = buildSwitchPayload();
    if (payload == lastSentSwitches) return;
    lastSentSwitches = payload;
    emit(payload);
}

void ReceiverModel::sendAllSwitches() {
    if (bankWorkRunning()) return;
    // Storing the payload here too keeps the next `sendSwitchesIfChanged` silent unless the
    // switches differ from what was just sent.
    lastSentSwitches = buildSwitchPayload();
    emit(lastSentSwitches);
}

// One message per strip and side: with `winW` at 8 that makes 16, and none while bank work runs.
void ReceiverModel::sendAllPans() {
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < winW; ++i) {
            if (bankWorkRunning()) continue;
            emit(buildPan(i, side, panPos[side][i], panCen[side][i]));
        }
    }
}

void ReceiverModel::sendPanMode() { emit(buildPanMode(panRightMode)); }

// Not held back during bank work, unlike the per-strip senders. A `bankOffset` of -1, its initial
// value, is passed on as it is.
void ReceiverModel::sendBankPosToClient() { emit(buildBankPosition(bankOffset, trackMap.size(), winW)); }

void ReceiverModel::sendSelectsToClient() {
    if (bankWorkRunning()) return;
    emit(buildSelects(selectCache, winW));
}

void ReceiverModel::sendVisibleFullNames() {
    for (const auto& datagram : buildVisibleFullNames(trackMapFull, bankOffset, winW)) emit(datagram);
}

void ReceiverModel::sendVisibleColors() {
    // The builder may return no datagram, in which case nothing is sent.
    if (auto datagram = buildVisibleColors(trackMapColors, bankOffset, winW)) emit(*datagram);
}

void ReceiverModel::sendVisibleInputMons() {
    if (auto datagram = buildVisibleInputMons(trackMapInputMon, bankOffset, winW)) emit(*datagram);
}

// `i` indexes the whole-session lists, not a strip of the visible window. The row is only built
// here; sending it is up to the caller.
std::vector<std::uint8_t> ReceiverModel::buildTrackRow(int i) const {
    return krv::buildTrackRow(i, SessionLists{trackMap, trackMapFull, trackMapColors, trackMapInputMon,
                                              trackMapComments, sessFaders, sessMutes, sessSolos, sessRecs,
                                              sessSelects});
}

void ReceiverModel::sendAllAutoModes() {
    if (bankWorkRunning()) return;
    lastSentAutoModes = buildAutoModes(autoModeCache, winW);
    emit(lastSentAutoModes);
}

void ReceiverModel::sendAutoModesIfChanged() {
    if (bankWorkRunning()) return;
    std::vector<std::uint8_t> payload = buildAutoModes(autoModeCache, winW);
    if (payload == lastSentAutoModes) return;
    lastSentAutoModes = payload;
    emit(payload);
}

void ReceiverModel::sendTransport() { emit(buildTransport(transportPlaying, transportRecording)); }

// Both flags start as false on both sides, so nothing goes out until one changes. When playing
// turns true, one message is sent and later calls stay silent until the next change.
void ReceiverModel::sendTransportIfChanged() {
    if (transportPlaying == lastSentPlaying && transportRecording == lastSentRecording) return;
    lastSentPlaying = transportPlaying;
    lastSentRecording = transportRecording;
    sendTransport();
}

void ReceiverModel::sendSessAutoModes() {
    // Needs both a finished capture and a non-empty list; otherwise the phone is sent nothing
    // rather than an empty table.
    if (!sessAutoPanCaptured || sessAutoModes.empty()) return;
    for (const auto& chunk : buildSessAutoChunks(sessAutoModes)) emit(chunk);
}

void ReceiverModel::sendSessPan() {
    if (!sessAutoPanCaptured || sessPanKnown.empty()) return;
    for (const auto& chunk : buildSessPanChunks(sessPanPos, sessPanCenter, sessPanSide, sessPanKnown)) emit(chunk);
}

}  // namespace krv
