#include "web/TokenAttempts.h"

#include <algorithm>

namespace krv {

TokenAttempts::Answer TokenAttempts::wrongToken(const std::string& source, TimeStamp now) {
    if (!sources_.contains(source) && sources_.size() >= sourceLimit) {
        forgetQuietest();
        // Every remembered source has refusals waiting: a newcomer gets no answer at all.
        if (sources_.size() >= sourceLimit) return Answer::drop;
    }
    Source& entry = sources_[source];
    entry.lastSeen = now;
    if (now - entry.windowStart >= window) {
        entry.windowStart = now;
        entry.failures = 0;
    }
    ++entry.failures;
    if (entry.failures <= budget) return Answer::refuseNow;
    if (entry.waiting >= waitingLimit) return Answer::drop;
    ++entry.waiting;
    return Answer::refuseLater;
}

void TokenAttempts::refusalSent(const std::string& source) {
    auto found = sources_.find(source);
    if (found != sources_.end() && found->second.waiting > 0) --found->second.waiting;
}

bool TokenAttempts::firstPastBudget(const std::string& source) const {
    auto found = sources_.find(source);
    return found != sources_.end() && found->second.failures == budget + 1;
}

void TokenAttempts::forgetQuietest() {
    // A source with refusals waiting is kept: its counter must come down when they are sent.
    auto quietest = sources_.end();
    for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        if (it->second.waiting > 0) continue;
        if (quietest == sources_.end() || it->second.lastSeen < quietest->second.lastSeen) quietest = it;
    }
    if (quietest != sources_.end()) sources_.erase(quietest);
}

}  // namespace krv
