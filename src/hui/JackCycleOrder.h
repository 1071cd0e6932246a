// Keeps a DAW connected both ways to the surface behind it in each JACK cycle.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <jack/types.h>

#include "hui/CycleOrderRule.h"

namespace krv {

// When a DAW's connections to our ports leave it running first in each cycle (see
// CycleOrderRule), its connections with us are made again, ours to it first: the same
// connections, with the surface's output read in the cycle that wrote it. JACK forbids server
// requests from its notification thread, so the work happens on a thread of our own.
class JackCycleOrder {
public:
    // Before jack_activate: registers the connection callback.
    explicit JackCycleOrder(jack_client_t* client);
    // Ends the worker, which makes requests on the client: before jack_client_close. The object
    // itself must outlive the close, since libjack's notification thread may still call in.
    void stop();
    ~JackCycleOrder();
    JackCycleOrder(const JackCycleOrder&) = delete;
    JackCycleOrder& operator=(const JackCycleOrder&) = delete;

private:
    static void onConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg);
    void run();
    // Their connections into us broken, ours into them broken and made again, then theirs again.
    void reconnectOursFirst(const CycleOrderRule::Reconnection& reconnection);

    jack_client_t* const client_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CycleOrderRule::Change> changes_;
    bool stopping_ = false;
    CycleOrderRule rule_;  // the worker's own
    std::thread worker_;
};

}  // namespace krv
