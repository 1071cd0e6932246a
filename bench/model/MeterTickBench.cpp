// The 60 Hz meter tick's whole cost on the main loop, for counting instructions under callgrind:
// `model N STATE INTERVAL` lets the receiver's own repeating timer fire the tick N times on its main
// loop (the wait, the dispatch and the re-arm included) with a phone connected; `minimal N STATE
// INTERVAL` is the least loop that does the same work: it sleeps to the next deadline with
// clock_nanosleep, then reads the clock, takes one lock, scans the 32 entries and sends one datagram.
// STATE is `streaming` (levels held up by fresh readings, as while Pro Tools plays) or `rest` (every
// level at zero). bench/run runs each at two counts and divides the difference, so set-up cancels out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "BenchModel.h"
#include "net/LoopbackPhone.h"
#include "runtime/WeakTask.h"

namespace {

constexpr double heldUntil = 1e12;

int runModel(long ticks, bool streaming, double interval) {
    krv::bench::BenchModel bench([](std::span<const std::uint8_t>) {});
    krv::test::LoopbackPhone phone(bench.phonePort());
    phone.send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::promise<void> finished;
    long fired = 0;
    krv::RepeatingTimer meter;
    krv::RepeatingTimer driver;
    bench.loop().blockingHop([&] {
        auto& model = bench.model();
        model.iosConnected = true;
        {
            std::lock_guard lock(model.meterLock);
            model.meterCache.fill(streaming ? 12 : 0);
            // Readings from the far future never age past the hold, so held levels stay up.
            model.meterUpdated.fill(streaming ? heldUntil : 0.0);
        }
        // As the model arms its own: a weak task on the loop's repeating timer, beside the driver's
        // entry (inert here, so that only meter ticks are counted).
        std::weak_ptr<krv::ReceiverModel> weak = bench.model().weak_from_this();
        meter = bench.loop().startRepeating(interval, krv::weakTask(weak, [&](krv::ReceiverModel& m) {
            m.meterTick();
            if (++fired == ticks) {
                meter.cancel();
                finished.set_value();
            }
        }));
        driver = bench.loop().startRepeating(0.4, [] {});
    });
    finished.get_future().wait();
    // The phone must have stayed a live client throughout, or the later ticks sent nothing.
    const bool live = bench.loop()
                          .blockingHop([&] {
                              driver.cancel();
                              return !bench.model().udp->connectedIPs().empty();
                          })
                          .value_or(false);
    if (!live) {
        std::fprintf(stderr, "the phone went stale during the ticks: the figure would leave out the datagram\n");
        return 1;
    }
    return 0;
}

int runMinimal(long ticks, bool streaming, double interval) {
    krv::test::LoopbackPhone phone(9);
    // Sent from a dual-stack socket to the phone's IPv4 address, as the server does.
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
    const long step = static_cast<long>(interval * 1e9);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 0; i < ticks; ++i) {
        next.tv_nsec += step;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[3], "streaming") != 0 && std::strcmp(argv[3], "rest") != 0)) {
        std::fprintf(stderr, "usage: %s model|minimal TICKS streaming|rest INTERVAL_SECONDS\n", argv[0]);
        return 2;
    }
    const long ticks = std::strtol(argv[2], nullptr, 10);
    const bool streaming = std::strcmp(argv[3], "streaming") == 0;
    const double interval = std::strtod(argv[4], nullptr);
    if (ticks <= 0 || interval <= 0) return 2;
    if (std::strcmp(argv[1], "model") == 0) return runModel(ticks, streaming, interval);
    if (std::strcmp(argv[1], "minimal") == 0) return runMinimal(ticks, streaming, interval);
    return 2;
}
