// One-way UDP latency on loopback: the floor every phone-link benchmark is measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace krv::bench {

struct LatencyFigures {
    std::size_t datagrams = 0;
    double p50Micros = 0;
    double p99Micros = 0;
};

// Sends `count` datagrams of `payload` bytes (at least 8: a steady-clock stamp in nanoseconds
// comes first) from one loopback socket, one at a time: the next leaves once the previous one
// has arrived, so the figure is wake-up plus transfer, without queueing.
// The plain receiver is a thread blocked in poll on its own socket, as the server's is.
LatencyFigures measureLoopbackBaseline(std::size_t count = 100000, std::size_t payload = 8);

// The same sender against any receiver: `start(arrived)` returns the port to send to and must
// call `arrived(stampNanos)` once per datagram it takes in; `stop()` ends it.
LatencyFigures measureLoopback(const std::function<std::uint16_t(std::function<void(std::int64_t)>)>& start,
                               const std::function<void()>& stop, std::size_t count, std::size_t payload);

// Steady-clock nanoseconds, the stamp written into each datagram.
std::int64_t stampNow();

}  // namespace krv::bench
