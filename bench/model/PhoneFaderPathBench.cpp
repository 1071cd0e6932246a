// The phone-fader path: a fader datagram leaves a loopback socket, and the model hands the two HUI
// controller messages to the MIDI backend. Its baseline is a bare UDP receiver set up as the server
// is (one dual-stack socket on ::, a thread blocked in poll on it and a wake-up descriptor, recvfrom
// with the sender's address), fed by a phone socket like the one that feeds the path, over IPv4 as
// the path is. Both run in alternating blocks of the same run with the same sender, which sleeps
// between datagrams in both, so a change of machine load falls on both alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchModel.h"
#include "UdpLatency.h"
#include "net/LoopbackPhone.h"

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// What arrived where: the stamp of the latest arrival and how many there were.
struct Arrivals {
    std::atomic<std::int64_t> at{0};
    std::atomic<std::uint64_t> count{0};
    void note() {
        at.store(krv::bench::stampNow());
        count.fetch_add(1);
    }
};

// The server's socket and wait, without anything after the receive.
class BareServer {
public:
    explicit BareServer(Arrivals& arrivals) {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        int no = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) throw std::runtime_error("bind");
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this, &arrivals] {
            std::vector<std::uint8_t> buffer(2048);
            for (;;) {
                pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) continue;
                if (fds[1].revents != 0) return;
                sockaddr_storage from{};
                socklen_t fromLen = sizeof from;
                const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (got > 0) arrivals.note();
            }
        });
    }
    ~BareServer() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(wake_);
    }
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    std::uint16_t port() const {
        sockaddr_in6 local{};
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        return ntohs(local.sin6_port);
    }

private:
    int fd_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

// One datagram out, then the sender sleeps until it has arrived (looking every `pace`, given up after
// a second so a lost datagram cannot stall the run). A phone sends a fader move every few
// milliseconds from another machine: a sender that spun here would hold a core the receiving threads
// may need, and which of them the scheduler puts beside it would decide the figure. The latency
// comes from the receiver's own stamp, so when the sender looks does not change it.
// Returns microseconds, or a negative value when lost.
double oneTrip(const krv::test::LoopbackPhone& phone, Arrivals& arrivals, std::span<const std::uint8_t> datagram,
               std::chrono::microseconds pace) {
    const std::uint64_t before = arrivals.count.load();
    const std::int64_t sentAt = krv::bench::stampNow();
    phone.send(datagram);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
        std::this_thread::sleep_for(pace);
        if (arrivals.count.load() != before) return static_cast<double>(arrivals.at.load() - sentAt) / 1000.0;
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    constexpr std::size_t block = 500;
    constexpr std::chrono::microseconds pace{250};

    Arrivals atBackend;
    krv::bench::BenchModel bench([&](std::span<const std::uint8_t> bytes) {
        // The low byte (B0 2x) is the second and last message of a fader move.
        if (bytes.size() == 3 && bytes[0] == 0xB0 && (bytes[1] & 0xF0) == 0x20) atBackend.note();
    });
    Arrivals atBare;
    BareServer bare(atBare);

    krv::test::LoopbackPhone phone(bench.phonePort());
    krv::test::LoopbackPhone barePhone(bare.port());
    // Become the owner first: only the owner's datagrams reach the surfaces.
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<double> path;
    std::vector<double> baseline;
    path.reserve(count);
    baseline.reserve(count);
    std::size_t lost = 0;
    std::size_t sent = 0;
    // One block of each to warm caches and the scheduler, then alternating blocks that are kept.
    for (std::size_t round = 0; sent < count; ++round) {
        for (int side = 0; side < 2; ++side) {
            for (std::size_t i = 0; i < block; ++i) {
                const auto value = static_cast<std::uint16_t>((round * block + i) % 16384);
                const std::uint8_t fader[] = {0x01, 0x01, 0x03, static_cast<std::uint8_t>(value >> 8),
                                              static_cast<std::uint8_t>(value & 0xFF)};
                const double micros = side == 0 ? oneTrip(phone, atBackend, fader, pace) : oneTrip(barePhone, atBare, fader, pace);
                if (round == 0) continue;
                if (micros < 0) {
                    ++lost;
                    continue;
                }
                (side == 0 ? path : baseline).push_back(micros);
            }
        }
        if (round > 0) sent += block;
    }

    const double p50 = percentile(path, 0.50), p99 = percentile(path, 0.99);
    const double b50 = percentile(baseline, 0.50), b99 = percentile(baseline, 0.99);
    std::printf("phone-fader path (datagram -> HUI bytes at the MIDI backend), %zu + %zu datagrams in alternating "
                "blocks of %zu, one per %lld us or slower, %zu lost\n",
                path.size(), baseline.size(), block, static_cast<long long>(pace.count()), lost);
    std::printf("  path      p50 %7.1f us   p99 %7.1f us\n", p50, p99);
    std::printf("  baseline  p50 %7.1f us   p99 %7.1f us   (bare UDP receiver set up as the server, IPv4 phone, "
                "interleaved)\n",
                b50, b99);
    std::printf("  ratio     p50 %5.2fx      p99 %5.2fx      target p99 <= 1.50x: %s\n", p50 / b50, p99 / b99,
                p99 <= 1.5 * b99 ? "met" : "NOT met");
    // The path contains the baseline's hop: a path faster than it means the baseline is wrong.
    if (p50 < b50) std::printf("  WARNING: path p50 below the baseline's, which the path contains: check the baseline\n");
    return 0;
}
