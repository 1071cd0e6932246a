/*
 * Carries connection changes from libjack's notification thread to a worker that may make server
 * requests. onConnect turns port ids into names and queues a change under mutex_; run takes the
 * changes one at a time, feeds them to the rule and carries out its answer. The remade connections
 * are reported through onConnect as well, which keeps the rule's lists current.
 */
#include "hui/JackCycleOrder.h"

#include <pthread.h>
#include <jack/jack.h>

#include <utility>

namespace krv {

JackCycleOrder::JackCycleOrder(jack_client_t* client) : client_(client) {
    jack_set_port_connect_callback(client_, &JackCycleOrder::onConnect, this);
    worker_ = std::thread([this] { run(); });
}

void JackCycleOrder::stop() {
    {
        // Set under the mutex, so the worker cannot miss the wake-up between testing the flag and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The destructor calls stop again; after a first stop the thread is no longer joinable.
    if (worker_.joinable()) worker_.join();
}

JackCycleOrder::~JackCycleOrder() { stop(); }

// libjack's notification thread: only names are looked up here, locally.
void JackCycleOrder::onConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    auto& self = *static_cast<JackCycleOrder*>(arg);
    jack_port_t* first = jack_port_by_id(self.client_, a);
    jack_port_t* second = jack_port_by_id(self.client_, b);
    if (first == nullptr || second == nullptr) return;
    const bool firstMine = jack_port_is_mine(self.client_, first) != 0;
    if (firstMine == (jack_port_is_mine(self.client_, second) != 0)) return;  // not ours, or ours alone
    jack_port_t* ours = firstMine ? first : second;
    jack_port_t* theirs = firstMine ? second : first;
    CycleOrderRule::Change change{jack_port_name(ours), jack_port_name(theirs),
                                  (jack_port_flags(ours) & JackPortIsOutput) != 0, connect != 0};
    {
        std::lock_guard lock(self.mutex_);
        if (self.stopping_) return;  // the worker is gone: nothing would take it
        self.changes_.push_back(std::move(change));
    }
    self.wake_.notify_one();
}

void JackCycleOrder::run() {
    pthread_setname_np(pthread_self(), "krv-jack-order");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !changes_.empty(); });
        // Tested before the queue is read, so changes still waiting at a stop are dropped.
        if (stopping_) return;
        const CycleOrderRule::Change change = std::move(changes_.front());
        changes_.pop_front();
        // Unlocked during the requests, so onConnect can queue further changes meanwhile without
        // holding up the notification thread.
        lock.unlock();
        if (auto reconnection = rule_.onChange(change)) reconnectOursFirst(*reconnection);
        lock.lock();
    }
}

void JackCycleOrder::reconnectOursFirst(const CycleOrderRule::Reconnection& reconnection) {
    for (const auto& c : reconnection.intoUs) jack_disconnect(client_, c.source.c_str(), c.destination.c_str());
    for (const auto& c : reconnection.fromUs) {
        jack_disconnect(client_, c.source.c_str(), c.destination.c_str());
        jack_connect(client_, c.source.c_str(), c.destination.c_str());
    }
    // Last, so their output closes the loop and ours stays the connection made first.
    for (const auto& c : reconnection.intoUs) jack_connect(client_, c.source.c_str(), c.destination.c_str());
}

}  // namespace krv
