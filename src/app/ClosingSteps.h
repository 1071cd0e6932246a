// How the receiver closes on Quit, SIGINT or SIGTERM: its parts in order, within a time limit.
#pragma once

#include <memory>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/ShutdownSequence.h"

namespace krv {

class ReceiverModel;
class WorkerPool;

// Within this the orderly close must end, counted from the request to quit; past it the process
// ends anyway (a user's quit must never leave the receiver running). Below the 2 s a user or a
// service manager waits before reaching for SIGKILL.
inline constexpr Seconds quitBudget = 1.5;

// `first` (a part built on the model, such as the browser remote), the model's own steps, then the
// JACK clients still closing in the background, the worker threads and the model itself. Other
// parts that can hang join this list with a step of their own.
std::vector<ShutdownStep> closingSteps(std::shared_ptr<ReceiverModel>& model, WorkerPool& workers,
                                       ShutdownStep first = {});

// What is in progress before the steps run.
std::string quitWaitingPart();

}  // namespace krv
