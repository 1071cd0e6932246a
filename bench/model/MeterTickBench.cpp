// The 60 Hz meter tick's cost, for counting instructions under callgrind: `model N` runs the
// receiver's tick N times with a phone connected; `minimal N` runs the least code that does the
// same work (one lock, a 32-byte decay scan, one datagram). bench/run runs each at two counts and
// divides the difference, so set-up cancels out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BenchModel.h"

namespace {

int phoneSocket(sockaddr_in& self) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    self = {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    socklen_t len = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    return fd;
}

void runModel(long ticks) {
    krv::bench::BenchModel bench([](std::span<const std::uint8_t>) {});
    sockaddr_in self{};
    int phone = phoneSocket(self);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(bench.phonePort());
    const std::uint8_t hello[] = {0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    ::sendto(phone, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench.loop().blockingHop([&] {
        auto& model = bench.model();
        model.iosConnected = true;
        {
            std::lock_guard lock(model.meterLock);
            model.meterCache.fill(12);
        }
        for (long i = 0; i < ticks; ++i) model.meterTick();
    });
    ::close(phone);
}

void runMinimal(long ticks) {
    sockaddr_in self{};
    int phone = phoneSocket(self);
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = self.sin_port;
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
    std::mutex lock;
    std::array<std::uint8_t, 32> levels{};
    std::array<double, 32> updated{};
    levels.fill(12);
    std::array<std::uint8_t, 34> datagram{0x01, 17};
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < ticks; ++i) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        {
            std::lock_guard guard(lock);
            for (int e = 0; e < 32; ++e) {
                if (levels[e] != 0 && t - updated[e] > 0.18) --levels[e];
            }
            std::memcpy(datagram.data() + 2, levels.data(), 16);
        }
        ::sendto(fd, datagram.data(), 2 + 16, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
    ::close(phone);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s model|minimal TICKS\n", argv[0]);
        return 2;
    }
    const long ticks = std::strtol(argv[2], nullptr, 10);
    if (std::strcmp(argv[1], "model") == 0) {
        runModel(ticks);
    } else if (std::strcmp(argv[1], "minimal") == 0) {
        runMinimal(ticks);
    } else {
        return 2;
    }
    return 0;
}
