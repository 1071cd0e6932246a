// The activity log: every line to standard output at once, then into the bounded published list.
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

}  // namespace krv
