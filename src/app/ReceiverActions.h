// What the window's and the menu's buttons do, as plain calls, so views can be shown on fakes.
#pragma once

#include <functional>
#include <memory>

namespace krv {

class ReceiverModel;

struct ReceiverActions {
    std::function<void()> reconnectToPT;
    std::function<void(int port)> bankMove;  // HUI zone 0x0A port 0-3
    std::function<void()> runDemo;
};

// The model's own operations; each does nothing once the model is gone.
ReceiverActions modelActions(const std::shared_ptr<ReceiverModel>& model);

}  // namespace krv
