// Passive localisation: the visible window matched against the track map after every name change.
#include <iostream>

#include "bank/TrackMap.h"
#include "model/ReceiverModel.h"

namespace krv {

namespace {
std::string quotedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + names[i] + "\"";
    }
    return text + "]";
}
}  // namespace

std::vector<std::string> ReceiverModel::visibleWindow() const {
    return {nameCache.begin(), nameCache.begin() + std::min<std::size_t>(static_cast<std::size_t>(winW), nameCache.size())};
}

void ReceiverModel::relocalize() {
    mainLoop().assertCurrent("relocalize");
    if (trackMap.empty() || seeking) return;
    const std::vector<std::string> window = visibleWindow();
    const int position = locate(trackMap, window);
    if (position == -1 && environment()("KRV_DEBUG").has_value()) {
        // A diagnostic for developers: standard output only, never the activity log.
        context_.writeStdout("[DIAG] locate=-1 win=" + std::to_string(winW) + " map(" +
                             std::to_string(trackMap.size()) + ")=" + quotedList(trackMap) +
                             " window=" + quotedList(window));
    }
    if (position == bankOffset) return;
    publish(bankOffset, position);
    sendBankPosToClient();
    sendVisibleFullNames();
    sendVisibleColors();
    sendVisibleInputMons();
}

}  // namespace krv
