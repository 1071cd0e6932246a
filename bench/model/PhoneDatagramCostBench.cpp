// One phone datagram's cost on the receive thread, for counting instructions under callgrind: a
// loopback phone says hello, then sends N fader moves, each once the previous one's HUI bytes have
// reached the MIDI backend. bench/run collects only inside the server's per-datagram handler
// (from the receive call's return to the backend), at two counts, and divides the difference.
// Usage: bench_phone_datagram N
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BenchModel.h"
#include "net/LoopbackPhone.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATAGRAMS\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    std::atomic<long> arrivals{0};
    krv::bench::BenchModel bench([&](std::span<const std::uint8_t> bytes) {
        // The low byte (B0 2x) is the second and last message of a fader move.
        if (bytes.size() == 3 && bytes[0] == 0xB0 && (bytes[1] & 0xF0) == 0x20) arrivals.fetch_add(1);
    });
    krv::test::LoopbackPhone phone(bench.phonePort());
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long lost = 0;
    for (long i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(i % 16384);
        const std::uint8_t fader[] = {0x01, 0x01, 0x03, static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value & 0xFF)};
        const long before = arrivals.load();
        phone.send(fader);
        // One at a time, so every datagram is a batch of its own, as a phone's are.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (arrivals.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (arrivals.load() == before) ++lost;
    }
    if (lost > 0) std::fprintf(stderr, "%ld of %ld datagrams never reached the backend\n", lost, count);
    return lost > 0 ? 1 : 0;
}
