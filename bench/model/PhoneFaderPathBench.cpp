// The phone-fader path: a fader datagram leaves a loopback socket, and the model hands the two HUI
// controller messages to the MIDI backend. Reported beside a bare UDP send-to-receive baseline
// measured in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchModel.h"
#include "net/LoopbackPhone.h"
#include "UdpLatency.h"

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;

    std::atomic<std::int64_t> arrivedAt{0};
    std::atomic<std::uint64_t> arrivals{0};
    krv::bench::BenchModel bench([&](std::span<const std::uint8_t> bytes) {
        // The low byte (B0 2x) is the second and last message of a fader move.
        if (bytes.size() == 3 && bytes[0] == 0xB0 && (bytes[1] & 0xF0) == 0x20) {
            arrivedAt.store(krv::bench::stampNow());
            arrivals.fetch_add(1);
        }
    });

    krv::test::LoopbackPhone phone(bench.phonePort());
    // Become the owner first: only the owner's datagrams reach the surfaces.
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<double> micros;
    micros.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(i % 16384);
        const std::uint8_t fader[] = {0x01, 0x01, 0x03, static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value & 0xFF)};
        const std::uint64_t before = arrivals.load();
        const std::int64_t sentAt = krv::bench::stampNow();
        phone.send(fader);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (arrivals.load() == before) {
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        if (arrivals.load() != before) micros.push_back(static_cast<double>(arrivedAt.load() - sentAt) / 1000.0);
    }

    const auto baseline = krv::bench::measureLoopbackBaseline(count);
    const double p50 = percentile(micros, 0.50);
    const double p99 = percentile(micros, 0.99);
    std::printf("phone-fader path (datagram -> HUI bytes at the MIDI backend), %zu of %zu datagrams\n", micros.size(),
                count);
    std::printf("  path      p50 %7.1f us   p99 %7.1f us\n", p50, p99);
    std::printf("  baseline  p50 %7.1f us   p99 %7.1f us   (bare loopback UDP, same run)\n", baseline.p50Micros,
                baseline.p99Micros);
    std::printf("  ratio     p50 %5.2fx      p99 %5.2fx      target p99 <= 2.00x: %s\n", p50 / baseline.p50Micros,
                p99 / baseline.p99Micros, p99 <= 2.0 * baseline.p99Micros ? "met" : "NOT met");
    return 0;
}
