// Construction and the start sequence of the receiver model.
#include "model/ReceiverModel.h"

namespace krv {

std::shared_ptr<ReceiverModel> ReceiverModel::create(ModelContext context) {
    return std::shared_ptr<ReceiverModel>(new ReceiverModel(std::move(context)));
}

// Published state and the per-strip lists take their initial values from the member initialisers;
// what follows keeps the remaining steps in their order.
ReceiverModel::ReceiverModel(ModelContext context) : context_(std::move(context)) {
    autoQueue = std::make_unique<SerialQueue>("com.larkspan.korvane.automode");
    port = phonePortFromEnvironment(context_.environment);
    noBonjour = noBonjourFromEnvironment(context_.environment);
    ptslQueue = std::make_unique<SerialQueue>("com.larkspan.korvane.ptsl");
}

ReceiverModel::~ReceiverModel() = default;

void ReceiverModel::notifyPublished() {
    if (onPublishedChange) onPublishedChange();
}

void ReceiverModel::start() {
    mainLoop().assertCurrent("ReceiverModel::start");
    if (started) return;
    started = true;
}

void ReceiverModel::startSurfaces() {}

void ReceiverModel::startTimers() {}

}  // namespace krv
