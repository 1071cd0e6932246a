// The receiver executable at rest, as it ships (bench/run hands in the binary of the Debian package),
// against a baseline measured over the same window beside it:
// - idle CPU with a phone connected, meters streaming (the simulated Pro Tools playing) and PTSL on
//   (the simulator's PTSL server answering the receiver's track-list refreshes), for a 130-track
//   session (the target, at most 1.2x) and a 1 000-track one (reported beside it); the baseline is one
//   bare JACK client with four MIDI ports plus a 60 Hz datagram loop (and, reported beside it, the same
//   client connected to a stand-in DAW as the receiver is to the simulator); CPU time from the
//   scheduler's per-thread run times over five consecutive windows, the median of their ratios judged;
// - resident memory, headless, PTSL on, 1 000-track map: VmRSS - RssShmem (target at most 12 MB) and Pss.
// Everything runs in a network namespace of its own: PTSL listens on its fixed port there, where no
// other simulator on the machine can take it, and all traffic stays on that namespace's loopback.
// Usage: bench_receiver_idle RECEIVER PTSIM [SECONDS]   (measured in five windows)
//        (--baseline SINK_PORT [DAW], --daw NAME: the baselines' processes)
#include <arpa/inet.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessPeers.h"
#include "net/ChildProcess.h"
#include "net/LoopbackPhone.h"
#include "support/JackServer.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using krv::test::ChildProcess;
using krv::test::SpawnOptions;

// --- The baseline process: four JACK MIDI ports and a 60 Hz send loop -----------------------------

volatile std::sig_atomic_t baselineStopping = 0;

int baselineProcess(jack_nframes_t frames, void* arg) {
    auto* ports = static_cast<std::vector<jack_port_t*>*>(arg);
    for (jack_port_t* port : *ports) {
        void* buffer = jack_port_get_buffer(port, frames);
        if ((jack_port_flags(port) & JackPortIsInput) != 0) {
            jack_midi_event_t event;
            const auto count = jack_midi_get_event_count(buffer);
            for (std::uint32_t k = 0; k < count; ++k) jack_midi_event_get(&event, buffer, k);
        } else {
            jack_midi_clear_buffer(buffer);
        }
    }
    return 0;
}

// One client with four MIDI ports, its process callback run every period; null on failure.
jack_client_t* openFourPortClient(const std::string& name, const std::array<const char*, 4>& portNames,
                                  std::vector<jack_port_t*>& ports) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        std::printf("jack_client_open failed (status %d)\n", static_cast<int>(status));
        return nullptr;
    }
    for (const char* port : portNames) {
        const bool input = std::string(port).ends_with("in");
        ports.push_back(jack_port_register(client, port, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput, 0));
    }
    jack_set_process_callback(client, baselineProcess, &ports);
    // Named as the receiver names its own, so the two threads' figures line up.
    jack_set_thread_init_callback(client, [](void*) { pthread_setname_np(pthread_self(), "krv-jack"); }, nullptr);
    if (jack_activate(client) != 0) return nullptr;
    return client;
}

constexpr std::array<const char*, 4> dawPorts{"hui-a-in", "hui-a-out", "hui-b-in", "hui-b-out"};

void waitForTerm() {
    std::signal(SIGTERM, [](int) { baselineStopping = 1; });
    std::puts("ready");
    std::fflush(stdout);
}

// A stand-in DAW for the connected baseline: a bare client shaped like the simulator's, idle.
int runDaw(const std::string& name) {
    std::vector<jack_port_t*> ports;
    jack_client_t* client = openFourPortClient(name, dawPorts, ports);
    if (client == nullptr) return 1;
    waitForTerm();
    while (baselineStopping == 0) std::this_thread::sleep_for(20ms);
    jack_client_close(client);
    return 0;
}

// The baseline: one client, four ports, and a 60 Hz datagram loop. With a `daw` named, its ports are
// connected to that client's as the simulator connects the receiver's (DAW to us first, then back),
// so that it sits in a graph as the receiver does.
int runBaseline(std::uint16_t sinkPort, const std::string& daw) {
    std::vector<jack_port_t*> ports;
    const std::string name = "krv-idle-" + std::string(daw.empty() ? "bare-" : "linked-") + std::to_string(::getpid());
    jack_client_t* client = openFourPortClient(name, {"a-in", "a-out", "b-in", "b-out"}, ports);
    if (client == nullptr) return 1;
    for (const char* surface : {"a", "b"}) {
        const std::string ours = name + ":" + surface, theirs = daw + ":hui-" + surface;
        if (!daw.empty() && (jack_connect(client, (theirs + "-out").c_str(), (ours + "-in").c_str()) != 0 ||
                             jack_connect(client, (ours + "-out").c_str(), (theirs + "-in").c_str()) != 0)) {
            std::printf("connecting to %s failed\n", daw.c_str());
            return 1;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sink{};
    sink.sin_family = AF_INET;
    sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A socket the benchmark drains, as the receiver's datagrams reach a phone that reads them: a
    // port nobody listens on would add the kernel's port-unreachable answers to the baseline's cost.
    sink.sin_port = htons(sinkPort);
    std::uint8_t meters[34] = {0x01, 17};
    waitForTerm();
    auto next = Steady::now();
    while (baselineStopping == 0) {
        next += std::chrono::microseconds(16667);
        ::sendto(fd, meters, sizeof meters, 0, reinterpret_cast<sockaddr*>(&sink), sizeof sink);
        std::this_thread::sleep_until(next);
    }
    // Closed cleanly: the server takes seconds to clear out the clients of a killed process, and the
    // next baseline would wait that long to open its own.
    jack_client_close(client);
    ::close(fd);
    return 0;
}

// --- Measuring ----------------------------------------------------------------------------------

// CPU seconds per thread, keyed by "name (tid)", from the scheduler's nanosecond run times
// (/proc/PID/task/TID/schedstat): /proc/PID/stat counts whole clock ticks, too coarse for a process
// that uses one or two percent of a core.
std::map<std::string, double> threadSeconds(pid_t pid) {
    std::map<std::string, double> seconds;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream schedstat(task.path() / "schedstat");
        std::ifstream comm(task.path() / "comm");
        double nanoseconds = 0;
        std::string name;
        if (!(schedstat >> nanoseconds) || !std::getline(comm, name)) continue;
        seconds[name + " (" + task.path().filename().string() + ")"] = nanoseconds / 1e9;
    }
    return seconds;
}

double cpuSeconds(pid_t pid) {
    double total = 0;
    for (const auto& [thread, seconds] : threadSeconds(pid)) total += seconds;
    return total;
}

// One field of /proc/PID/status in MiB ("VmRSS", "RssShmem" …).
double statusMiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return -1;
}

// How often the process's main thread (the main loop) went to sleep: each is one wake-up.
long mainThreadSleeps(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtol(line.c_str() + 24, nullptr, 10);
    }
    return -1;
}

// The `count` mapped files with the most resident pages, "name KiB, …".
std::string largestMappedFiles(pid_t pid, std::size_t count) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kib;
    std::string file;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            if (!file.empty()) kib[file] += std::strtol(line.c_str() + 4, nullptr, 10);
        } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            const auto slash = line.find('/');
            file = slash == std::string::npos ? std::string() : std::filesystem::path(line.substr(slash)).filename().string();
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [name, size] : kib) sorted.emplace_back(size, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string text;
    for (std::size_t i = 0; i < std::min(count, sorted.size()); ++i) {
        text += (i ? ", " : "") + sorted[i].second + " " + std::to_string(sorted[i].first) + " KiB";
    }
    return text;
}

// Whether the process has any Qt library mapped.
bool mapsQt(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        if (line.find("libQt6") != std::string::npos) return true;
    }
    return false;
}

// Proportional set size in MiB: shared pages divided among the processes that map them.
double pssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) return std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    }
    return -1;
}

// Resident memory that is the process's own: every JACK client also maps the server's shared
// segments, which count in VmRSS as RssShmem but belong to the server.
double ownMiB(pid_t pid) { return statusMiB(pid, "VmRSS") - statusMiB(pid, "RssShmem"); }



// The simulator and the receiver on the current JACK server, the session mapped, a phone that says
// hello every second and reads what arrives.
struct Setup {
    std::unique_ptr<ChildProcess> sim;
    std::unique_ptr<ChildProcess> receiver;
    std::unique_ptr<krv::test::LoopbackPhone> phone;
    std::string dir;
    Steady::time_point lastHello{};
    bool ptslAdopted = false;
    std::size_t received = 0;  // datagrams the phone took in
    std::unique_ptr<krv::test::LoopbackPhone> baselineSink;  // where the baseline's 60 Hz loop sends

    bool start(const std::string& receiverPath, const std::string& ptsimPath, int tracks, bool withPhone,
               std::chrono::seconds mapDeadline) {
        dir = "/tmp/krv-idle-" + std::to_string(::getpid()) + "-" + std::to_string(tracks);
        std::filesystem::create_directories(dir);
        const std::string socket = dir + "/control.sock";
        std::string error;
        sim = ChildProcess::spawn(SpawnOptions{{ptsimPath, "--tracks", std::to_string(tracks), "--surfaces", "2",
                                                "--ptsl-port", "31416", "--log", dir + "/ptsim.log", "--control", socket,
                                                "--no-stdin", "--jack-name", "ptsim-idle"},
                                               {"KRV_MIDI=jack"}, "", false},
                                  error);
        if (!sim) return false;
        const auto up = Steady::now() + 10s;
        while (!krv::test::controlOnce(socket, "state")) {
            if (Steady::now() > up) return false;
            std::this_thread::sleep_for(20ms);
        }
        const std::uint16_t port = krv::test::freeUdpPort();
        receiver = ChildProcess::spawn(SpawnOptions{{receiverPath, "--headless"},
                                                    {"KRV_MIDI=jack", "KRV_NO_BONJOUR=1",
                                                     "KRV_PORT=" + std::to_string(port), "LANGUAGE=en_US", "LC_ALL=C"},
                                                    "", false},
                                       error);
        if (!receiver) return false;
        if (withPhone) phone = std::make_unique<krv::test::LoopbackPhone>(port);
        const std::string mapped = "✓ Mapped all " + std::to_string(tracks) + " tracks";
        const auto end = Steady::now() + mapDeadline;
        bool found = false;
        while (!found && Steady::now() < end) {
            if (auto line = receiver->readLine(ChildProcess::Stream::out, 20ms)) found = line->find(mapped) != std::string::npos;
            serve(0ms);
        }
        if (!found) return false;
        // PTSL on means the track list was fetched and adopted: the driver refreshes it while a phone
        // is connected, then every 1.2 s.
        const std::string adopted = "track names (full names via PTSL)";
        found = false;
        const auto named = Steady::now() + 20s;
        while (withPhone && !found && Steady::now() < named) {
            if (auto line = receiver->readLine(ChildProcess::Stream::out, 20ms)) found = line->find(adopted) != std::string::npos;
            serve(0ms);
        }
        ptslAdopted = found;
        if (withPhone) krv::test::controlOnce(socket, "transport play");
        return true;
    }

    // Keeps the phone connected and the receiver's output drained for `duration`.
    void serve(std::chrono::milliseconds duration) {
        const auto end = Steady::now() + duration;
        do {
            if (phone && Steady::now() - lastHello > 1s) {
                phone->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
                lastHello = Steady::now();
            }
            while (phone && phone->receive(0ms)) ++received;
            while (baselineSink && baselineSink->receive(0ms)) {
            }
            while (receiver && receiver->readLine(ChildProcess::Stream::out, 0ms)) {
            }
            std::this_thread::sleep_for(5ms);
        } while (Steady::now() < end);
    }

    ~Setup() {
        phone.reset();
        if (receiver) receiver->stop();
        if (sim) sim->stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};


// A network namespace of this process's own with its loopback up; the children inherit it.
bool ownNetworkNamespace(std::string& why) {
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) why = std::string("bringing up lo: ") + std::strerror(errno);
    return up;
}

// One baseline's figures over the windows beside the receiver.
struct BaselineFigures {
    double share = 0;  // over the whole span of the windows
    std::vector<double> ratios;  // the receiver's CPU over this baseline's, one per window, in order
    double medianRatio = 0;
    std::string threads;
};

struct IdleFigures {
    double receiverShare = 0;  // over the whole span of the windows
    BaselineFigures bare;  // the one judged
    BaselineFigures linked;  // the same, its ports connected to a stand-in DAW as the receiver's are
    double phoneRate = 0;  // datagrams per second the phone received over the span
    double mainWakeRate = 0;  // wake-ups of the main loop per second
    std::string threads;
};

// "name (tid) share %; " for each thread that used at least 0.05 % of a core between the two readings.
std::string threadShares(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                         double elapsed) {
    std::string shares;
    for (const auto& [thread, seconds] : after) {
        const auto start = before.find(thread);
        const double share = (seconds - (start == before.end() ? 0.0 : start->second)) / elapsed;
        char line[128];
        std::snprintf(line, sizeof line, "%s %.2f %%; ", thread.c_str(), share * 100);
        if (share >= 0.0005) shares += line;
    }
    return shares;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double totalSeconds(const std::map<std::string, double>& seconds) {
    double sum = 0;
    for (const auto& [thread, s] : seconds) sum += s;
    return sum;
}

std::unique_ptr<ChildProcess> spawnReady(std::vector<std::string> arguments, const char* what) {
    std::string error;
    auto child = ChildProcess::spawn(SpawnOptions{std::move(arguments), {}, "", false}, error);
    if (!child || !child->waitForLine(ChildProcess::Stream::out, "ready", 10s)) {
        std::printf("  idle CPU: %s did not start (%s)\n", what, child ? "no \"ready\" line" : error.c_str());
        return nullptr;
    }
    return child;
}

// The receiver's and the baselines' CPU, all running side by side, over `windows` consecutive
// windows of `window` seconds: on a shared machine one window can catch another program's burst,
// so the ratio judged is the median of the windows' ratios. Two baselines run: the bare one the
// target names, and beside it the same client connected to a stand-in DAW in the same graph
// position as the receiver (JACK then wakes one client from the other every period, work the
// receiver cannot avoid while Pro Tools is connected).
std::optional<IdleFigures> measureIdle(Setup& setup, const char* self, double window, int windows) {
    const pid_t pid = setup.receiver->pid();
    // The baselines' datagrams go to a socket of this process, drained while it serves the phone.
    setup.baselineSink = std::make_unique<krv::test::LoopbackPhone>(9);
    const std::string sink = std::to_string(setup.baselineSink->port());
    const std::string daw = "krv-idle-daw-" + std::to_string(::getpid());
    auto bare = spawnReady({self, "--baseline", sink}, "the baseline process");
    auto dawProcess = spawnReady({self, "--daw", daw}, "the stand-in DAW");
    auto linked = dawProcess ? spawnReady({self, "--baseline", sink, daw}, "the connected baseline") : nullptr;
    if (!bare || !linked) return std::nullopt;
    setup.serve(1s);
    const pid_t barePid = bare->pid(), linkedPid = linked->pid();
    const auto threadsBefore = threadSeconds(pid);
    const auto bareBefore = threadSeconds(barePid), linkedBefore = threadSeconds(linkedPid);
    const std::size_t receivedBefore = setup.received;
    const long sleepsBefore = mainThreadSleeps(pid);
    const auto t0 = Steady::now();
    IdleFigures figures;
    for (int w = 0; w < windows; ++w) {
        const double receiverAt = cpuSeconds(pid), bareAt = cpuSeconds(barePid), linkedAt = cpuSeconds(linkedPid);
        setup.serve(std::chrono::milliseconds(static_cast<int>(window * 1000)));
        const double receiverUsed = cpuSeconds(pid) - receiverAt;
        const double bareUsed = cpuSeconds(barePid) - bareAt, linkedUsed = cpuSeconds(linkedPid) - linkedAt;
        figures.bare.ratios.push_back(bareUsed > 0 ? receiverUsed / bareUsed : 0.0);
        figures.linked.ratios.push_back(linkedUsed > 0 ? receiverUsed / linkedUsed : 0.0);
    }
    const double elapsed = std::chrono::duration<double>(Steady::now() - t0).count();
    figures.phoneRate = static_cast<double>(setup.received - receivedBefore) / elapsed;
    figures.mainWakeRate = static_cast<double>(mainThreadSleeps(pid) - sleepsBefore) / elapsed;
    const auto threadsAfter = threadSeconds(pid);
    figures.receiverShare = (totalSeconds(threadsAfter) - totalSeconds(threadsBefore)) / elapsed;
    figures.threads = threadShares(threadsBefore, threadsAfter, elapsed);
    const auto finish = [&](BaselineFigures& f, pid_t baselinePid, const std::map<std::string, double>& before) {
        const auto after = threadSeconds(baselinePid);
        f.share = (totalSeconds(after) - totalSeconds(before)) / elapsed;
        f.threads = threadShares(before, after, elapsed);
        f.medianRatio = median(f.ratios);
    };
    finish(figures.bare, barePid, bareBefore);
    finish(figures.linked, linkedPid, linkedBefore);
    linked->stop();
    dawProcess->stop();
    bare->stop();
    return figures;
}

std::string listed(const std::vector<double>& ratios) {
    std::string each;
    for (double r : ratios) {
        char text[16];
        std::snprintf(text, sizeof text, "%s%.2f", each.empty() ? "" : " ", r);
        each += text;
    }
    return each;
}

void printIdle(const IdleFigures& f, int tracks, double window, bool adopted, bool target) {
    std::printf("  idle CPU, %d tracks, phone connected, meters streaming, PTSL on%s (%zu windows of %.0f s, side by "
                "side)\n",
                tracks, adopted ? "" : " (BUT no PTSL adoption was seen)", f.bare.ratios.size(), window);
    std::printf("    receiver %6.2f %% of a core\n    baseline %6.2f %% of a core (one JACK client, four MIDI ports, "
                "60 Hz datagram loop)\n",
                f.receiverShare * 100, f.bare.share * 100);
    std::printf("    ratio per window: %s\n", listed(f.bare.ratios).c_str());
    if (target) {
        std::printf("    median ratio %.2fx, target <= 1.20x: %s\n", f.bare.medianRatio,
                    f.bare.medianRatio <= 1.2 && adopted && f.phoneRate >= 55 ? "met" : "NOT met");
    } else {
        std::printf("    median ratio %.2fx (reported beside the target)\n", f.bare.medianRatio);
    }
    std::printf("    beside it, the same baseline with its ports connected to a stand-in DAW as the receiver's are to "
                "the simulator: %.2f %% of a core; ratio per window %s, median %.2fx (for reference, not judged)\n",
                f.linked.share * 100, listed(f.linked.ratios).c_str(), f.linked.medianRatio);
    // Meters stream at 60 Hz: a receiver that sent less than that did less work than it ships doing.
    std::printf("    the phone received %.0f datagrams/s (the baselines send 60)%s\n", f.phoneRate,
                f.phoneRate >= 55 ? "" : " (BUT fewer than the 60 Hz meter stream)");
    std::printf("    the main loop woke %.0f times/s (the 60 Hz meter tick, the 2.5 Hz driver tick, and what Pro Tools "
                "and the phone send)\n",
                f.mainWakeRate);
    // The receiver names its JACK process thread krv-jack and its UDP receive thread krv-udp-receive;
    // the main loop keeps the process's name.
    std::printf("    receiver threads: %s\n    baseline threads: %s\n    connected baseline threads: %s\n",
                f.threads.c_str(), f.bare.threads.c_str(), f.linked.threads.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--baseline") {
        return runBaseline(static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10)), argc > 3 ? argv[3] : "");
    }
    if (argc > 2 && std::string(argv[1]) == "--daw") return runDaw(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RECEIVER PTSIM [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string receiverPath = argv[1], ptsimPath = argv[2];
    const double span = argc > 3 ? std::strtod(argv[3], nullptr) : 10.0;
    // The span is cut into five windows, their ratios' median judged.
    const int windows = 5;
    const double window = span / windows;

    std::string why;
    if (!ownNetworkNamespace(why)) {
        std::printf("receiver at rest: skipped (no network namespace of its own: %s)\n", why.c_str());
        return 0;
    }
    auto server = krv::JackServer::start();
    if (!server.ok()) {
        std::printf("receiver at rest: skipped (%s)\n", server.error().description.c_str());
        return 0;
    }
    server.value()->makeDefault();

    {
        Setup setup;
        if (!setup.start(receiverPath, ptsimPath, 130, true, 120s)) {
            std::printf("  idle CPU: skipped (the 130-track session was not mapped)\n");
            return 1;
        }
        setup.serve(3s);  // settle after the scan
        auto figures = measureIdle(setup, argv[0], window, windows);
        if (!figures) return 1;
        printIdle(*figures, 130, window, setup.ptslAdopted, true);
    }
    {
        Setup setup;
        const auto t0 = Steady::now();
        if (!setup.start(receiverPath, ptsimPath, 1000, true, 600s)) {
            std::printf("  1 000-track session: skipped (not mapped)\n");
            return 1;
        }
        const double mapSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
        setup.serve(3s);
        auto figures = measureIdle(setup, argv[0], window, windows);
        if (!figures) return 1;
        printIdle(*figures, 1000, window, setup.ptslAdopted, false);

        const pid_t pid = setup.receiver->pid();
        const double own = ownMiB(pid) * 1.048576;
        std::printf("  resident memory, headless, PTSL on%s, phone connected, 1 000-track map (mapped in %.0f s)\n",
                    setup.ptslAdopted ? "" : " (BUT no PTSL adoption was seen)", mapSeconds);
        std::printf("    VmRSS %.1f MiB, of it JACK's shared segments (RssShmem) %.1f MiB, RssAnon %.1f MiB, RssFile %.1f "
                    "MiB (mapped files: the binary and its libraries); Pss %.1f MiB\n",
                    statusMiB(pid, "VmRSS"), statusMiB(pid, "RssShmem"), statusMiB(pid, "RssAnon"),
                    statusMiB(pid, "RssFile"), pssMiB(pid));
        std::printf("    own (VmRSS - RssShmem) %.1f MB; target <= 12 MB: %.2f of the target, %s\n", own, own / 12.0,
                    own <= 12.0 && setup.ptslAdopted ? "met" : "NOT met");
        std::printf("    Qt libraries mapped: %s\n", mapsQt(pid) ? "yes" : "none");
        std::printf("    largest mapped files: %s\n", largestMappedFiles(pid, 12).c_str());
    }
    return 0;
}
