/*
 * Times datagrams over IPv6 loopback by carrying the send time inside each one and subtracting it
 * on arrival. The measuring loop is independent of the receiver: it gets a port from `start`,
 * hands over a callback that records delays, and calls `stop` before reading the results. The
 * sending thread and the receiver's thread share the delay list under a mutex and an atomic count
 * that paces the sender. The baseline plugs in a bare poll-and-receive thread.
 */
#include "UdpLatency.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace krv::bench {

namespace {

// The port stays zero, so the kernel picks a free one at bind; `portOf` reads it back.
int loopbackSocket() {
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in6 local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    return ntohs(local.sin6_port);
}

// Takes the list by reference because `nth_element` reorders it in place. The index is truncated:
// with 100 samples, 0.99 * 99 = 98.01 picks index 98. Nanoseconds go in, microseconds come out.
double percentile(std::vector<std::int64_t>& nanos, double fraction) {
    if (nanos.empty()) return 0;
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(nanos.size() - 1));
    std::nth_element(nanos.begin(), nanos.begin() + static_cast<long>(index), nanos.end());
    return static_cast<double>(nanos[index]) / 1000.0;
}

// The plain receiver: poll, then receive, like the server's loop.
class PlainReceiver {
public:
    std::uint16_t start(std::function<void(std::int64_t)> arrived) {
        fd_ = loopbackSocket();
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this, arrived = std::move(arrived)] {
            std::vector<std::uint8_t> buffer(2048);
            for (;;) {
                // The eventfd sits beside the socket so that `stop` can end a poll that has no
                // timeout.
                pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents != 0) return;
                // Readiness from poll is no guarantee of data, and a blocking receive here could
                // not be woken through the eventfd.
                ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
                // Covers the -1 of a failed receive as well as datagrams too short to hold a
                // stamp.
                if (got < 8) continue;
                std::int64_t stamp;
                std::memcpy(&stamp, buffer.data(), sizeof stamp);
                arrived(stamp);
            }
        });
        return portOf(fd_);
    }
    void stop() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        // Joined before the descriptors close, since the thread polls both until it returns.
        thread_.join();
        ::close(fd_);
        ::close(wake_);
    }

private:
    int fd_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace

std::int64_t stampNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

LatencyFigures measureLoopback(const std::function<std::uint16_t(std::function<void(std::int64_t)>)>& start,
                               const std::function<void()>& stop, std::size_t count, std::size_t payload) {
    payload = std::max<std::size_t>(payload, 8);
    std::vector<std::int64_t> nanos;
    nanos.reserve(count);
    std::mutex lock;
    std::atomic<std::size_t> arrivedCount{0};
    std::uint16_t port = start([&](std::int64_t stamp) {
        // Taken before the lock, so waiting for the mutex does not count as latency.
        std::int64_t delay = stampNow() - stamp;
        {
            std::lock_guard guard(lock);
            nanos.push_back(delay);
        }
        // Raised after the delay is stored, so the sender moves on only once the sample is in the
        // list.
        arrivedCount.fetch_add(1, std::memory_order_release);
    });

    int sender = loopbackSocket();
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(port);
    std::vector<std::uint8_t> datagram(payload, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t stamp = stampNow();
        std::memcpy(datagram.data(), &stamp, sizeof stamp);
        ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // One in flight; a lost datagram is given up after 100 ms so the run still ends.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // Datagram i has arrived once the count exceeds i: the first, i = 0, waits for 1.
        while (arrivedCount.load(std::memory_order_acquire) <= i && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        // Counts a lost datagram as arrived, or each later wait would also run to its timeout. If
        // datagram 5 is lost, the count goes from 5 to 6 and datagram 6 waits for 7. No delay is
        // recorded for it, so `datagrams` can be below `count`.
        if (arrivedCount.load() <= i) arrivedCount.store(i + 1);
    }
    // The callback holds references to this function's locals, so the receiver must have ended
    // before they go away.
    stop();
    ::close(sender);

    std::lock_guard guard(lock);
    LatencyFigures figures;
    figures.datagrams = nanos.size();
    figures.p50Micros = percentile(nanos, 0.50);
    figures.p99Micros = percentile(nanos, 0.99);
    return figures;
}

LatencyFigures measureLoopbackBaseline(std::size_t count, std::size_t payload) {
    PlainReceiver receiver;
    return measureLoopback([&](std::function<void(std::int64_t)> arrived) { return receiver.start(std::move(arrived)); },
                           [&] { receiver.stop(); }, count, payload);
}

}  // namespace krv::bench
