// Pan control: which pan half the phone works on, the PAN switch, and the closed-loop pan seek.
#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "model/phone/StripFeedback.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

namespace {
constexpr int assignZone = 0x0B;
constexpr int panAssignPort = 2;
// Ends a seek that never lands: 41 rounds at 0.035 s are about 1.4 s.
constexpr int panSeekStepLimit = 41;
constexpr int coarseStepsPerPosition = 9;
constexpr int fineBurst = 3;
constexpr Seconds panSeekInterval = 0.035;
constexpr std::uint8_t clockwiseStep = 0x41;
constexpr std::uint8_t counterClockwiseStep = 0x01;
}  // namespace

void ReceiverModel::setPanMode(bool right) {
    if (right == panRightMode) return;
    panRightMode = right;
    publish(panRight, right);
    sendPanMode();
    // Pro Tools' LEDs and the phone's pan-half toggle both switch it.
    appendInputLog(LogSource::midi, "pan mode", right ? bi("← パンモード: Pan Right(右)", "← Pan mode: Pan Right")
                                                      : bi("← パンモード: Pan Left(左)", "← Pan mode: Pan Left"));
}

// Each engine keeps its own pan side, so both are flipped and both get the switch press.
void ReceiverModel::hwPanAssignToggle() {
    for (HUIEngine* engine : {hui.get(), huiB.get()}) {
        engine->setPanRightSide(!engine->panRightSide());
        engine->pressSwitch(assignZone, panAssignPort);
    }
}

// One round of the seek: compare the last reported ring position with the target, send a burst of
// V-pot steps, and come back later to compare again. Clearing the target ends the loop.
void ReceiverModel::panSeekStep(int strip) {
    if (strip < 0 || strip >= stripCount || !panSeekTarget[strip]) return;
    const int target = *panSeekTarget[strip];
    const int current = panPos[panRightMode ? 1 : 0][strip];
    if (current == target || panSeekIter[strip] >= panSeekStepLimit) {
        panSeekTarget[strip].reset();
        return;
    }
    const int diff = target - current;
    const std::uint8_t step = diff > 0 ? clockwiseStep : counterClockwiseStep;
    // The first round covers the estimated distance at once: from 4 to 9 it sends 45 steps. Later
    // rounds send 3 at a time towards the target.
    const int count = panSeekIter[strip] == 0 ? std::max(coarseStepsPerPosition * std::abs(diff), 1) : fineBurst;
    // Controllers 0x40-0x47 are the eight V-pots of one surface; strip 10 becomes 0x42.
    const std::vector<std::uint8_t> turn{0xB0, static_cast<std::uint8_t>(0x40 + strip % 8), step};
    HUIEngine& engine = engineFor(strip);
    for (int i = 0; i < count; ++i) engine.send(turn);
    ++panSeekIter[strip];
    // The pause lets a new ring report arrive before the next comparison.
    mainLoop().postDelayed(panSeekInterval,
                           weakTask(weak_from_this(), [strip](ReceiverModel& m) { m.panSeekStep(strip); }));
}

}  // namespace krv
