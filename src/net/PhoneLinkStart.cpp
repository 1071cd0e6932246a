// Starting the phone link: the UDP server and the DNS-SD advertisement that lets phones find it.
#include "model/ReceiverModel.h"
#include "net/DNSSDPublisher.h"
#include "net/NetLogLines.h"
#include "net/UDPServer.h"
#include "runtime/WeakTask.h"

namespace krv {

namespace {
// How often a receiver whose port is taken tries it again.
constexpr Seconds portRetryInterval = 2.0;
}  // namespace

Status ReceiverModel::openPhoneLink() {
    // The server reads time through the model's clock; the model outlives it.
    std::shared_ptr<const Clock> clockRef(&clock(), [](const Clock*) {});
    udp = std::make_shared<UDPServer>(port, clockRef);
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    udp->onDatagram = [weak](std::span<const std::uint8_t> bytes, const Delivery& delivery) {
        if (auto model = weak.lock()) model->handleUDP(bytes, delivery.from, delivery.confirmed);
    };
    return udp->start();
}

void ReceiverModel::startWhenThePortIsFree() {
    Status bound = openPhoneLink();
    if (!bound.ok() && portHeldElsewhere(bound.error())) {
        // Nothing else runs yet, so dropping the unbound server here races with no one.
        udp.reset();
        if (!waitingForPort) appendLog(udpFailedLine(bound.error(), port));
        waitingForPort = true;
        mainLoop().postDelayed(portRetryInterval,
                               weakTask(weak_from_this(), [](ReceiverModel& m) { m.startWhenThePortIsFree(); }));
        return;
    }
    waitingForPort = false;
    startSurfaces();
    announcePhoneLink(bound);
}

void ReceiverModel::startUDPAndBonjour() { announcePhoneLink(openPhoneLink()); }

void ReceiverModel::announcePhoneLink(const Status& bound) {
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    // Port 0 asks the system for a free port: the log and the advertisement give the one it chose.
    const std::uint16_t listening = bound.ok() ? udp->boundPort() : port;
    if (!bound.ok()) {
        appendLog(udpFailedLine(bound.error(), port));
    } else {
        appendLog(udpListeningLine(listening));
    }

    if (noBonjour) {
        appendLog(bonjourOffLine());
        return;
    }
    ServiceDescription service;
    service.port = listening;
    bonjour = std::make_unique<DNSSDPublisher>(service);
    // Avahi answers on its own thread; appendLog is safe there. The success line waits for Avahi's
    // confirmation so that a failure is never reported as success; it comes once per publication,
    // again after each failure (the daemon restarted, or started after the receiver).
    auto announced = std::make_shared<std::atomic<bool>>(false);
    bonjour->onPublished = [weak, announced](const std::string& name) {
        if (announced->exchange(true)) return;
        if (auto model = weak.lock()) model->appendLog(bonjourAdvertisingLine(name));
    };
    bonjour->onRenamed = [weak](const std::string& oldName, const std::string& newName) {
        if (auto model = weak.lock()) model->appendLog(bonjourRenamedLine(oldName, newName));
    };
    bonjour->onFailed = [weak, announced](const std::string& error, DNSSDRecovery recovery) {
        announced->store(false);
        if (auto model = weak.lock()) model->appendLog(bonjourFailedLine(error, recovery));
    };
    bonjour->publish();
}

}  // namespace krv
