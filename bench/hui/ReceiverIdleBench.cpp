// The receiver executable at rest, against baselines measured in the same run:
// - idle CPU with a phone connected and meters streaming (the simulated Pro Tools playing), beside a
//   bare JACK client with four MIDI ports plus a minimal 60 Hz datagram loop; CPU time from
//   /proc/PID/stat over the same fixed window; target at most 1.2x;
// - resident memory, headless, once a 1 000-track session is mapped; target at most 16 MB.
// Usage: bench_receiver_idle RECEIVER PTSIM [WINDOW_SECONDS]   (--baseline: the baseline process)
#include <arpa/inet.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

// `clientCount` 1: one client with the four ports (the baseline); 2: a client per direction, the way
// the receiver arranges them; 4: a client per port, the way RtMidi does (for reference: how much of
// the gap the arrangement of clients explains).
int runBaseline(int clientCount) {
    const char* names[] = {"a-in", "a-out", "b-in", "b-out"};
    std::vector<std::vector<jack_port_t*>> ports(static_cast<std::size_t>(clientCount));
    std::vector<jack_client_t*> clients;
    for (int c = 0; c < clientCount; ++c) {
        jack_status_t status{};
        const std::string clientName = "krv-idle-" + std::to_string(c) + "-" + std::to_string(::getpid());
        jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (client == nullptr) {
            std::printf("jack_client_open failed (status %d)\n", static_cast<int>(status));
            return 1;
        }
        for (int p = c * 4 / clientCount; p < (c + 1) * 4 / clientCount; ++p) {
            const bool input = std::string(names[p]).ends_with("in");
            ports[static_cast<std::size_t>(c)].push_back(
                jack_port_register(client, names[p], JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput, 0));
        }
        clients.push_back(client);
        jack_set_process_callback(client, baselineProcess, &ports[static_cast<std::size_t>(c)]);
        if (jack_activate(client) != 0) return 1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sink{};
    sink.sin_family = AF_INET;
    sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sink.sin_port = htons(9);  // discard: nobody listens, the send costs the same
    std::uint8_t meters[34] = {0x01, 17};
    std::signal(SIGTERM, [](int) { baselineStopping = 1; });
    std::puts("ready");
    std::fflush(stdout);
    auto next = Steady::now();
    while (baselineStopping == 0) {
        next += std::chrono::microseconds(16667);
        ::sendto(fd, meters, sizeof meters, 0, reinterpret_cast<sockaddr*>(&sink), sizeof sink);
        std::this_thread::sleep_until(next);
    }
    // Closed cleanly: the server takes seconds to clear out the clients of a killed process, and the
    // next baseline would wait that long to open its own.
    for (jack_client_t* client : clients) jack_client_close(client);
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

    bool start(const std::string& receiverPath, const std::string& ptsimPath, int tracks, bool withPhone,
               std::chrono::seconds mapDeadline) {
        dir = "/tmp/krv-idle-" + std::to_string(::getpid()) + "-" + std::to_string(tracks);
        std::filesystem::create_directories(dir);
        const std::string socket = dir + "/control.sock";
        std::string error;
        sim = ChildProcess::spawn(SpawnOptions{{ptsimPath, "--tracks", std::to_string(tracks), "--surfaces", "2",
                                                "--no-ptsl", "--log", dir + "/ptsim.log", "--control", socket,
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
        if (found && withPhone) krv::test::controlOnce(socket, "transport play");
        return found;
    }

    // Keeps the phone connected and the receiver's output drained for `duration`.
    void serve(std::chrono::milliseconds duration) {
        const auto end = Steady::now() + duration;
        do {
            if (phone && Steady::now() - lastHello > 1s) {
                phone->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
                lastHello = Steady::now();
            }
            while (phone && phone->receive(0ms)) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--baseline") return runBaseline(1);
    if (argc > 1 && std::string(argv[1]) == "--baseline-per-port") return runBaseline(4);
    if (argc > 1 && std::string(argv[1]) == "--baseline-per-direction") return runBaseline(2);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RECEIVER PTSIM [WINDOW_SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string receiverPath = argv[1], ptsimPath = argv[2];
    const double window = argc > 3 ? std::strtod(argv[3], nullptr) : 10.0;

    auto server = krv::JackServer::start();
    if (!server.ok()) {
        std::printf("receiver at rest: skipped (%s)\n", server.error().description.c_str());
        return 0;
    }
    server.value()->makeDefault();

    double baselineOwnMB = 0;
    {
        Setup setup;
        if (!setup.start(receiverPath, ptsimPath, 8, true, 60s)) {
            std::printf("idle CPU: skipped (the 8-track session was not mapped)\n");
            return 1;
        }
        setup.serve(3s);  // settle after the scan
        const pid_t pid = setup.receiver->pid();
        // The baselines run beside the receiver and all four are measured over one window, so they
        // see the same machine: on a shared machine, windows one after another differ by more than
        // the figures do.
        const char* modes[] = {"--baseline", "--baseline-per-direction", "--baseline-per-port"};
        std::vector<std::unique_ptr<ChildProcess>> baselines;
        for (const char* mode : modes) {
            std::string error;
            auto baseline = ChildProcess::spawn(SpawnOptions{{argv[0], mode}, {}, "", false}, error);
            if (!baseline || !baseline->waitForLine(ChildProcess::Stream::out, "ready", 10s)) {
                std::printf("idle CPU: the %s process did not start (%s)\n", mode,
                            baseline ? "no \"ready\" line" : error.c_str());
                return 1;
            }
            baselines.push_back(std::move(baseline));
        }
        setup.serve(1s);

        const double before = cpuSeconds(pid);
        const auto threadsBefore = threadSeconds(pid);
        std::vector<double> baselineBefore;
        for (const auto& baseline : baselines) baselineBefore.push_back(cpuSeconds(baseline->pid()));
        const auto t0 = Steady::now();
        setup.serve(std::chrono::milliseconds(static_cast<int>(window * 1000)));
        const double elapsed = std::chrono::duration<double>(Steady::now() - t0).count();
        const double receiverShare = (cpuSeconds(pid) - before) / elapsed;
        std::vector<double> baselineShares;
        for (std::size_t i = 0; i < baselines.size(); ++i) {
            baselineShares.push_back((cpuSeconds(baselines[i]->pid()) - baselineBefore[i]) / elapsed);
        }
        std::string busiestThreads;
        for (const auto& [thread, seconds] : threadSeconds(pid)) {
            const auto start = threadsBefore.find(thread);
            const double share = (seconds - (start == threadsBefore.end() ? 0.0 : start->second)) / elapsed;
            char line[128];
            std::snprintf(line, sizeof line, "%s %.2f %%; ", thread.c_str(), share * 100);
            if (share >= 0.0005) busiestThreads += line;
        }
        const double baselineShare = baselineShares[0], perDirectionShare = baselineShares[1],
                     perPortShare = baselineShares[2];
        baselineOwnMB = ownMiB(baselines[0]->pid()) * 1.048576;
        for (auto& baseline : baselines) baseline->stop();

        const double ratio = receiverShare / baselineShare;
        std::printf("  idle CPU, phone connected, meters streaming (all four processes over one %.0f s window)\n",
                    window);
        std::printf("  receiver %6.2f %% of a core\n  baseline %6.2f %% of a core (one JACK client, four MIDI ports, "
                    "60 Hz datagram loop)\n",
                    receiverShare * 100, baselineShare * 100);
        std::printf("  ratio %.2fx, target <= 1.20x: %s\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
        std::printf("  for reference: two JACK clients of two ports each plus the loop %.2f %% of a core (%.2fx the "
                    "baseline; the receiver's arrangement: an input and an output port cannot share a short name "
                    "in one client)\n",
                    perDirectionShare * 100, perDirectionShare / baselineShare);
        std::printf("  receiver / two-client arrangement %.2fx (what the receiver adds beyond the JACK clients "
                    "that its port names require)\n",
                    receiverShare / perDirectionShare);
        std::printf("  for reference: four JACK clients of one port each plus the loop %.2f %% of a core (%.2fx the "
                    "baseline; RtMidi's arrangement, a client per port)\n",
                    perPortShare * 100, perPortShare / baselineShare);
        std::printf("  receiver threads: %s\n", busiestThreads.c_str());
    }
    {
        Setup setup;
        const auto t0 = Steady::now();
        if (!setup.start(receiverPath, ptsimPath, 1000, false, 600s)) {
            std::printf("resident memory: skipped (the 1 000-track session was not mapped)\n");
            return 1;
        }
        const double mapSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
        setup.serve(2s);
        const pid_t pid = setup.receiver->pid();
        const double mb = ownMiB(pid) * 1.048576;
        std::printf("  resident memory, headless, 1 000-track map (mapped in %.0f s)\n", mapSeconds);
        std::printf("  receiver VmRSS %.1f MiB, of it JACK's shared segments (RssShmem) %.1f MiB\n",
                    statusMiB(pid, "VmRSS"), statusMiB(pid, "RssShmem"));
        std::printf("  receiver's own (VmRSS - RssShmem) %.1f MB; target <= 16 MB: %.2f of the target, %s\n", mb,
                    mb / 16.0, mb <= 16.0 ? "met" : "NOT met");
        std::printf("  for reference: the bare JACK client's own %.1f MB\n", baselineOwnMB);
    }
    return 0;
}
