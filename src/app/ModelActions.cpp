/*
 * Captures the model weakly in each closure, so stored actions do not keep it alive, while the
 * locked pointer holds it for the length of one call.
 */
#include "app/ReceiverActions.h"

#include "app/TestSweep.h"
#include "model/ReceiverModel.h"

namespace krv {

ReceiverActions modelActions(const std::shared_ptr<ReceiverModel>& model) {
    std::weak_ptr<ReceiverModel> weak = model;
    return ReceiverActions{
        [weak] {
            if (auto m = weak.lock()) m->reconnectToPT();
        },
        [weak](int port) {
            if (auto m = weak.lock()) m->bankMove(port);
        },
        [weak] {
            if (auto m = weak.lock()) runDemo(*m);
        },
    };
}

}  // namespace krv
