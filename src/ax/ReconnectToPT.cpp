// The "Reconnect to PT" action: re-announce the ports and have Pro Tools re-grab them through its
// Peripherals dialog.
#include "ax/ReconnectProcedure.h"
#include "ax/Sleeper.h"
#include "hui/MIDIHost.h"
#include "model/ReceiverModel.h"

namespace krv {

void ReceiverModel::reconnectToPT() {
    mainLoop().assertCurrent("reconnectToPT");
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    PTReconnector::ReconnectContext context;
    context.ax = accessibility;
    context.sleeper = std::make_shared<ThreadSleeper>();
    context.mainRunner = &mainLoop();
    context.backgroundRunner = &background();
    context.owner = weak;
    // The procedure calls these only on the main thread while the model is alive.
    context.hooks.log = [weak](const std::string& line) {
        if (auto m = weak.lock()) m->appendLog(line);
    };
    context.hooks.announcePresence = [weak](int times) {
        if (auto m = weak.lock()) m->midi->announcePresence(times);
    };
    context.hooks.huiConnected = [weak] {
        auto m = weak.lock();
        return m && m->huiConnected;
    };
    context.hooks.reconnecting = [weak] {
        auto m = weak.lock();
        return m && m->reconnecting;
    };
    context.hooks.setReconnecting = [weak](bool value) {
        if (auto m = weak.lock()) m->publish(m->reconnecting, value);
    };
    PTReconnector::reconnect(context);
}

}  // namespace krv
