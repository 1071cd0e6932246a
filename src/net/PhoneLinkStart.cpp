// Starting the phone link: the UDP server and the DNS-SD advertisement that lets phones find it.
#include "model/ReceiverModel.h"
#include "net/DNSSDPublisher.h"
#include "net/NetLogLines.h"
#include "net/UDPServer.h"

namespace krv {

void ReceiverModel::startUDPAndBonjour() {
    // The server reads time through the model's clock; the model outlives it.
    std::shared_ptr<const Clock> clockRef(&clock(), [](const Clock*) {});
    udp = std::make_shared<UDPServer>(port, clockRef);
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    udp->onDatagram = [weak](std::vector<std::uint8_t> bytes, const std::string& key) {
        if (auto model = weak.lock()) model->handleUDP(bytes, key);
    };
    if (Status status = udp->start(); !status.ok()) {
        appendLog(udpFailedLine(status.error()));
    } else {
        appendLog(udpListeningLine(port));
    }

    if (noBonjour) {
        appendLog(bonjourOffLine());
        return;
    }
    ServiceDescription service;
    service.port = port;
    bonjour = std::make_unique<DNSSDPublisher>(service);
    // Avahi answers on its own thread; appendLog is safe there. The success line waits for Avahi's
    // confirmation so that a failure is never reported as success.
    auto announced = std::make_shared<std::atomic<bool>>(false);
    bonjour->onPublished = [weak, announced](const std::string& name) {
        if (announced->exchange(true)) return;
        if (auto model = weak.lock()) model->appendLog(bonjourAdvertisingLine(name));
    };
    bonjour->onRenamed = [weak](const std::string& oldName, const std::string& newName) {
        if (auto model = weak.lock()) model->appendLog(bonjourRenamedLine(oldName, newName));
    };
    bonjour->onFailed = [weak](const std::string& error) {
        if (auto model = weak.lock()) model->appendLog(bonjourFailedLine(error));
    };
    bonjour->publish();
}

}  // namespace krv
