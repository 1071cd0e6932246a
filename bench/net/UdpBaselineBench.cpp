// Prints the loopback one-way UDP baseline and the UDP server's intake against it, as ratios.
// Usage: bench_udp_baseline [DATAGRAMS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "UdpLatency.h"
#include "net/UDPServer.h"

int main(int argc, char** argv) {
    std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    auto baseline = krv::bench::measureLoopbackBaseline(count);

    // The server's receive thread, registry and ownership rule up to onDatagram.
    std::shared_ptr<krv::UDPServer> server;
    auto intake = krv::bench::measureLoopback(
        [&](std::function<void(std::int64_t)> arrived) -> std::uint16_t {
            server = std::make_shared<krv::UDPServer>(0);
            server->onDatagram = [arrived = std::move(arrived)](std::span<const std::uint8_t> bytes, const krv::Delivery&) {
                std::int64_t stamp;
                std::memcpy(&stamp, bytes.data(), sizeof stamp);
                arrived(stamp);
            };
            if (!server->start().ok()) std::abort();
            return server->boundPort();
        },
        [&] { server.reset(); }, count, 8);

    std::printf("udp loopback baseline: %zu datagrams, one way p50 %.1f us, p99 %.1f us\n", baseline.datagrams,
                baseline.p50Micros, baseline.p99Micros);
    std::printf("UDPServer intake:      %zu datagrams, one way p50 %.1f us (%.2fx baseline), p99 %.1f us (%.2fx)\n",
                intake.datagrams, intake.p50Micros, intake.p50Micros / baseline.p50Micros, intake.p99Micros,
                intake.p99Micros / baseline.p99Micros);
    return 0;
}
