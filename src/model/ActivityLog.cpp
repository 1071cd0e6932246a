// The activity log: every line to standard output at once, then into the bounded published list;
// lines that outside input drives pass a rate limit first.
#include "model/ReceiverModel.h"

namespace krv {

void ReceiverModel::appendLog(const std::string& line) {
    context_.writeStdout(line);
    onMain([line](ReceiverModel& model) {
        model.logLines.push_back(line);
        if (model.logLines.size() > logLineLimit) {
            model.logLines.erase(model.logLines.begin(),
                                 model.logLines.end() - static_cast<std::ptrdiff_t>(logLineLimit));
        }
        model.notifyPublished();
    });
}

void ReceiverModel::appendInputLog(LogSource source, const std::string& kind, const std::string& line) {
    for (const auto& out : logLimiter.admit(source, kind, line, clock().absoluteTime())) appendLog(out);
}

void ReceiverModel::flushLogSummaries() {
    for (const auto& out : logLimiter.flush(clock().absoluteTime())) appendLog(out);
}

}  // namespace krv
