// The phone-fader path through JACK: a fader datagram on loopback until a JACK client standing for
// Pro Tools receives the HUI low byte. A message waits for the next process cycle, so p99 is about one
// period. The receiver is one client with inputs and outputs, so it and a DAW connected both ways form
// a loop, which JACK2 runs in the order of the connection made first; the receiver makes a DAW's
// connections again, its own output first, when the DAW's output came first. Two stand-ins, one
// connected in each order, read the same datagrams, so both orders are measured in one run, interleaved.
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

constexpr std::uint32_t periodFrames = 128;
constexpr double periodMicros = periodFrames / 48000.0 * 1e6;

// One DAW stand-in and what it measured.
struct Stand {
    const char* connectedFirst;
    std::unique_ptr<krv::JackMidiPeer> peer;
    std::vector<double> micros;
    // Which process cycle read the bytes, counted from the last one the stand-in that runs after the
    // receiver had begun at the send: [1] the next, [2] the one after, [3] later.
    std::size_t cycleAfterSend[4] = {};
};

void record(Stand& stand, double sentAt, std::uint32_t cycleAtSend, const krv::JackMidiPeer::Event& event) {
    stand.micros.push_back((event.time - sentAt) * 1e6);
    const auto cycles = static_cast<std::int32_t>(event.frame - cycleAtSend) / static_cast<std::int32_t>(periodFrames);
    ++stand.cycleAfterSend[static_cast<std::size_t>(std::clamp(cycles, 0, 3))];
}

void report(const Stand& stand) {
    const double p99 = percentile(stand.micros, 0.99);
    const double n = static_cast<double>(std::max<std::size_t>(stand.micros.size(), 1));
    std::printf("  %s connected first: p50 %7.1f us   p99 %7.1f us   (p99 / period %.2f)\n", stand.connectedFirst,
                percentile(stand.micros, 0.5), p99, p99 / periodMicros);
    std::printf("    read in the 1st / 2nd / later cycle after the send: %.1f / %.1f / %.1f %%\n",
                100 * (stand.cycleAfterSend[0] + stand.cycleAfterSend[1]) / n, 100 * stand.cycleAfterSend[2] / n,
                100 * stand.cycleAfterSend[3] / n);
    // A message handed to JACK leaves at the next period at the latest: one period plus the hop.
    std::printf("    %s first: target p99 <= one period + 100 us = %.0f us: %.2f of it, %s\n", stand.connectedFirst,
                periodMicros + 100, p99 / (periodMicros + 100), p99 <= periodMicros + 100 ? "met" : "NOT met");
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

    using Order = krv::JackMidiPeer::ConnectOrder;
    Stand stands[] = {{"Korvane out -> DAW", nullptr, {}}, {"DAW -> Korvane in", nullptr, {}}};
    const Order orders[] = {Order::surfaceOutputFirst, Order::peerOutputFirst};
    for (int k = 0; k < 2; ++k) {
        auto peer = krv::JackMidiPeer::open(server.value()->name(), k == 0 ? "krv-bench-ours-first" : "krv-bench-theirs-first");
        if (!peer.ok() || !peer.value()->connectSurface("Korvane", orders[k]).ok()) {
            std::printf("phone-fader path through JACK: skipped (no peer)\n");
            loop.quit();
            mainThread.join();
            return 0;
        }
        stands[k].peer = std::move(peer.value());
    }

    krv::test::LoopbackPhone phone(port);
    // Become the owner first: only the owner's datagrams reach the surfaces.
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::size_t complete = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (auto& stand : stands) stand.peer->clearReceived();
        const auto value = static_cast<std::uint16_t>((i * 7) % 16384);
        const std::uint8_t lo = value & 0x7F;
        const std::uint8_t fader[] = {0x01, 0x01, 0x03, static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value & 0xFF)};
        const std::uint32_t cycleAtSend = stands[0].peer->lastCycleFrame();
        const double sentAt = krv::JackMidiPeer::steadySeconds();
        phone.send(fader);
        std::vector<krv::JackMidiPeer::Event> arrivals(2);
        bool both = true;
        for (int k = 0; k < 2; ++k) {
            both = stands[k].peer->waitFor(
                       [&](const std::vector<krv::JackMidiPeer::Event>& events) {
                           for (const auto& e : events) {
                               if (e.bytes.size() == 3 && e.bytes[0] == 0xB0 && e.bytes[1] == 0x23 && e.bytes[2] == lo) {
                                   arrivals[k] = e;
                                   return true;
                               }
                           }
                           return false;
                       },
                       1.0) &&
                   both;
        }
        // Only datagrams both stand-ins read count, so the two figures describe the same sends.
        if (!both) continue;
        ++complete;
        for (int k = 0; k < 2; ++k) record(stands[k], sentAt, cycleAtSend, arrivals[k]);
    }
    std::printf("phone-fader path through JACK (dummy driver, period 128 frames at 48 kHz = %.0f us), %zu of %zu,"
                " two DAW stand-ins on the same datagrams\n",
                periodMicros, complete, count);
    for (const auto& stand : stands) report(stand);
    for (auto& stand : stands) stand.peer.reset();
    loop.blockingHop([&] { model->shutdown(); });
    mainThread.join();
    workers.shutdown();
    model.reset();
    return 0;
}
