// The 60 Hz meter tick's cost, for counting instructions under callgrind: `model N STATE` runs the
// receiver's tick N times with a phone connected; `minimal N STATE` runs the least code that does the
// same work (one clock read, one lock, the 32-entry decay scan, one datagram). STATE is `streaming`
// (levels held up by fresh readings, as while Pro Tools plays) or `rest` (every level at zero).
// bench/run runs each at two counts and divides the difference, so set-up cancels out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "BenchModel.h"
#include "net/LoopbackPhone.h"

namespace {

constexpr double heldUntil = 1e12;

void runModel(long ticks, bool streaming) {
    krv::bench::BenchModel bench([](std::span<const std::uint8_t>) {});
    krv::test::LoopbackPhone phone(bench.phonePort());
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench.loop().blockingHop([&] {
        auto& model = bench.model();
        model.iosConnected = true;
        {
            std::lock_guard lock(model.meterLock);
            model.meterCache.fill(streaming ? 12 : 0);
            // Readings from the far future never age past the hold, so held levels stay up.
            model.meterUpdated.fill(streaming ? heldUntil : 0.0);
        }
        for (long i = 0; i < ticks; ++i) model.meterTick();
    });
}

void runMinimal(long ticks, bool streaming) {
    // A phone socket to send to; the loop sends from a socket of its own, as the server does.
    krv::test::LoopbackPhone phone(9);
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(phone.port());
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
    // The receiver always has other threads (its receive thread among them); glibc's socket calls
    // take a longer path in a multi-threaded process, so the minimal loop runs beside one idle thread.
    std::mutex idleLock;
    std::condition_variable idleWake;
    bool idleDone = false;
    std::thread idle([&] {
        std::unique_lock lock(idleLock);
        idleWake.wait(lock, [&] { return idleDone; });
    });

    std::mutex lock;
    std::array<std::uint8_t, 32> levels{};
    std::array<double, 32> updated{};
    levels.fill(streaming ? 12 : 0);
    updated.fill(streaming ? heldUntil : 0.0);
    std::array<std::uint8_t, 34> datagram{0x01, 17};
    for (long i = 0; i < ticks; ++i) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        {
            std::lock_guard guard(lock);
            // Another thread writes the levels under the lock in the receiver: read them afresh.
            asm volatile("" : : "r"(levels.data()), "r"(updated.data()) : "memory");
            for (int e = 0; e < 32; ++e) {
                if (levels[e] != 0 && t - updated[e] > 0.18) --levels[e];
            }
            std::memcpy(datagram.data() + 2, levels.data(), 16);
        }
        ::sendto(fd, datagram.data(), 2 + 16, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    {
        std::lock_guard guard(idleLock);
        idleDone = true;
    }
    idleWake.notify_one();
    idle.join();
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "streaming") != 0 && std::strcmp(argv[3], "rest") != 0)) {
        std::fprintf(stderr, "usage: %s model|minimal TICKS streaming|rest\n", argv[0]);
        return 2;
    }
    const long ticks = std::strtol(argv[2], nullptr, 10);
    const bool streaming = std::strcmp(argv[3], "streaming") == 0;
    if (std::strcmp(argv[1], "model") == 0) {
        runModel(ticks, streaming);
    } else if (std::strcmp(argv[1], "minimal") == 0) {
        runMinimal(ticks, streaming);
    } else {
        return 2;
    }
    return 0;
}
