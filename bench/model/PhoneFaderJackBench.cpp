// The phone-fader path through JACK: a fader datagram on loopback until a JACK client standing for
// Pro Tools receives the HUI low byte. The JACK period bounds this: a message waits for the next
// process cycle, so p99 is about one period; the figure is printed with the period.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hui/MIDIBackend.h"
#include "model/ReceiverModel.h"
#include "net/LoopbackPhone.h"
#include "net/UDPServer.h"
#include "runtime/MainLoop.h"
#include "runtime/WorkerPool.h"
#include "support/JackMidiPeer.h"
#include "support/JackServer.h"

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    auto server = krv::JackServer::start();
    if (!server.ok()) {
        std::printf("phone-fader path through JACK: skipped (%s)\n", server.error().description.c_str());
        return 0;
    }
    server.value()->makeDefault();

    krv::MainLoop loop;
    krv::WorkerPool workers;
    krv::SystemClock clock;
    std::shared_ptr<krv::ReceiverModel> model;
    std::thread mainThread([&] {
        loop.bindToCurrentThread();
        model = krv::ReceiverModel::create(krv::ModelContext{
            loop, workers, clock,
            [](const std::string& name) -> std::optional<std::string> {
                if (name == "KRV_PORT") return "0";
                if (name == "KRV_NO_BONJOUR") return "";
                return std::nullopt;
            },
            [] { return krv::makeMIDIBackend(krv::MIDIBackendKind::jack); },
            [](const std::string&) {}, nullptr, 1});
        model->start();
        loop.run();
    });
    while (!loop.blockingHop([&] { return model && model->udp; }).value_or(false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::uint16_t port = *loop.blockingHop([&] { return model->udp->boundPort(); });

    auto peer = krv::JackMidiPeer::open(server.value()->name(), "krv-bench");
    if (!peer.ok() || !peer.value()->connectSurface("Korvane").ok()) {
        std::printf("phone-fader path through JACK: skipped (no peer)\n");
        loop.quit();
        mainThread.join();
        return 0;
    }
    auto& protools = *peer.value();

    krv::test::LoopbackPhone phone(port);
    // Become the owner first: only the owner's datagrams reach the surfaces.
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<double> micros;
    for (std::size_t i = 0; i < count; ++i) {
        protools.clearReceived();
        const auto value = static_cast<std::uint16_t>((i * 7) % 16384);
        const std::uint8_t lo = value & 0x7F;
        const std::uint8_t fader[] = {0x01, 0x01, 0x03, static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value & 0xFF)};
        const double sentAt = krv::JackMidiPeer::steadySeconds();
        phone.send(fader);
        double arrivedAt = 0;
        protools.waitFor(
            [&](const std::vector<krv::JackMidiPeer::Event>& events) {
                for (const auto& e : events) {
                    if (e.bytes.size() == 3 && e.bytes[0] == 0xB0 && e.bytes[1] == 0x23 && e.bytes[2] == lo) {
                        arrivedAt = e.time;
                        return true;
                    }
                }
                return false;
            },
            1.0);
        if (arrivedAt > 0) micros.push_back((arrivedAt - sentAt) * 1e6);
    }
    const double periodMicros = 128.0 / 48000.0 * 1e6;
    std::printf("phone-fader path through JACK (dummy driver, period 128 frames at 48 kHz = %.0f us), %zu of %zu\n",
                periodMicros, micros.size(), count);
    const double p99 = percentile(micros, 0.99);
    std::printf("  p50 %7.1f us   p99 %7.1f us   (p99 / period %.2f)\n", percentile(micros, 0.5), p99, p99 / periodMicros);
    // A message handed to JACK leaves at the next period at the latest: one period plus the hop.
    std::printf("  target p99 <= one period + 100 us = %.0f us: %.2f of it, %s\n", periodMicros + 100,
                p99 / (periodMicros + 100), p99 <= periodMicros + 100 ? "met" : "NOT met");
    peer.value().reset();
    loop.blockingHop([&] { model->shutdown(); });
    mainThread.join();
    workers.shutdown();
    model.reset();
    return 0;
}
