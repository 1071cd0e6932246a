#include "app/ClosingSteps.h"

#include <chrono>
#include <thread>

#include "hui/JackMidiBackend.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"
#include "runtime/WorkerPool.h"

namespace krv {

std::vector<ShutdownStep> closingSteps(std::shared_ptr<ReceiverModel>& model, WorkerPool& workers,
                                       ShutdownStep first) {
    std::vector<ShutdownStep> steps;
    if (first.run) steps.push_back(std::move(first));
    for (ShutdownStep& step : model->shutdownSteps()) steps.push_back(std::move(step));
    steps.push_back({bi("JACK クライアント", "the JACK client"), [] {
                         // Clients of a vanished server close on threads of their own; libjack may
                         // hang there, which the time limit then reports.
                         while (jackClientsStillClosing() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     }});
    steps.push_back({bi("ワーカースレッド", "the worker threads"), [&workers] { workers.shutdown(); }});
    steps.push_back({bi("受信モデル", "the receiver model"), [&model] { model.reset(); }});
    return steps;
}

std::string quitWaitingPart() { return bi("メインループ", "the main loop"); }

}  // namespace krv
