// Surfaces that come back by themselves: the MIDI system missing at start, or gone under running ports.
#include "hui/MIDIHost.h"
#include "hui/MIDITexts.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"

namespace krv {

namespace {
constexpr int startAnnouncements = 3;

std::string failureText(const MIDIHost& host, const Error& error) {
    if (auto cause = host.unavailable()) return midiUnavailableText(*cause);
    return error.description;
}
}  // namespace

bool ReceiverModel::openSurfaces() {
    mainLoop().assertCurrent("ReceiverModel::openSurfaces");
    for (MIDIHost* host : {midi.get(), midiB.get()}) {
        const Status status = host->start();
        if (status.ok()) continue;
        // Only a missing system is waited for; a refusal by a running one would only repeat.
        const bool missing = status.error().code == midiStatusServerUnavailable;
        if (!waitingForMIDI) {
            appendLog(bi("✗ MIDI 失敗: ", "✗ MIDI failed: ") + failureText(*host, status.error()));
            if (missing) appendLog(midiWaitingLine(surfaceRetryInterval));
        }
        waitingForMIDI = missing;
        surfacesGivenUp = !missing;
        return false;
    }
    surfacesUp = true;
    waitingForMIDI = false;
    appendLog(bi("✓ 仮想MIDI 'Korvane' + 'Korvane B' 生成（8ch＋9〜16ch）",
                 "✓ Virtual MIDI 'Korvane' + 'Korvane B' created (ch 1-8 + 9-16)"));
    midi->announcePresence(startAnnouncements);
    midiB->announcePresence(startAnnouncements);
    return true;
}

void ReceiverModel::surfaceWatchTick() {
    mainLoop().assertCurrent("ReceiverModel::surfaceWatchTick");
    if (surfacesGivenUp) return;
    if (surfacesUp) {
        if (!midi->systemLost() && !midiB->systemLost()) return;
        surfacesUp = false;
        appendLog(midiLostLine());
    }
    // Fresh backends for both: they share the MIDI system's client, which is made anew.
    midi->renew(context_.midiBackends());
    midiB->renew(context_.midiBackends());
    openSurfaces();
}

}  // namespace krv
