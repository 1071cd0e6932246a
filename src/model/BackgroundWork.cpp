// Background work that phone commands queue: the one place a job is posted and a drop is logged.
#include "model/ReceiverModel.h"
#include "runtime/Language.h"

namespace krv {

void ReceiverModel::afterSubmit(JobBoard<ReceiverModel>& board, TaskRunner& runner,
                                const JobBoard<ReceiverModel>::Submitted& submitted) {
    if (submitted.droppedKey) {
        appendInputLog(LogSource::phone, "work dropped",
                       bi("⚠ 処理待ちが多すぎるため破棄しました: ", "⚠ Too much work queued, dropped: ") +
                           *submitted.droppedKey);
    }
    // The board outlives the task: both belong to the model, which the task holds while it runs.
    if (submitted.post) runner.post(bankJob(weak_from_this(), [&board](ReceiverModel& m) { board.runNext(m); }));
}

}  // namespace krv
