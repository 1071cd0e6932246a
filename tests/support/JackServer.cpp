#include "support/JackServer.h"

#include "support/JackRegistry.h"
#include "support/TestTiming.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace krv {

namespace {

using Steady = std::chrono::steady_clock;

std::chrono::steady_clock::duration toDuration(Seconds s) {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(s));
}

std::string readTail(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// Waits for the child to exit, at most `timeout`; true when it has been reaped.
bool reap(pid_t pid, Seconds timeout) {
    const auto deadline = Steady::now() + toDuration(timeout);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (Steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// jackd listens on /dev/shm/jack_<name>_<uid>_0 once it is up.
bool socketExists(const std::string& name) {
    struct stat info {};
    const std::string path = "/dev/shm/jack_" + name + "_" + std::to_string(::getuid()) + "_0";
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// This process's environment with `entry` ("NAME=value") in place of any of the same name.
std::vector<std::string> environmentWith(const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
    std::vector<std::string> strings = {entry};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(name)) strings.emplace_back(*e);
    }
    return strings;
}

// fork + exec rather than posix_spawn: the child must die with the test process, even when a
// crashing test never reaches a destructor, or leftover servers use up JACK's server slots.
// Runs `args` (the program looked up in PATH) with `env`, its output into `outputFd`; -1 when
// fork fails.
pid_t spawnChild(std::vector<std::string> args, std::vector<std::string> env, int outputFd) {
    // Everything the child needs is made before fork: it may only exec.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(outputFd, STDOUT_FILENO);
    ::dup2(outputFd, STDERR_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// libjack keeps one metadata store for all of this user's JACK processes in /dev/shm/jack_db-<uid>.
// Left truncated (a server ended while another process was creating it), it makes every JACK
// process die of SIGBUS from then on, servers and clients alike. A client of no server opens it:
// when that client dies so, the store's files go. Processes that have them mapped keep their
// copies; the next server makes a new store.
void clearABrokenMetadataStore() {
    const std::string store = "/dev/shm/jack_db-" + std::to_string(::getuid());
    struct stat info {};
    if (::stat(store.c_str(), &info) != 0) return;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = spawnChild({"jack_lsp", "-s", "krv-no-such-server"}, environmentWith("JACK_NO_START_SERVER=1"),
                                   devNull);
    if (devNull >= 0) ::close(devNull);
    if (child < 0) return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGBUS) return;
    std::error_code ignored;
    std::filesystem::remove_all(store, ignored);
    std::fprintf(stderr, "JackServer: removed %s, a broken JACK metadata store (its clients died of SIGBUS)\n",
                 store.c_str());
}

// Threads of one process take the turn one at a time; the thread that holds it may take it again
// (a server that fails to start is ended inside its own start's turn).
std::recursive_mutex& turnInThisProcess() {
    static std::recursive_mutex turn;
    return turn;
}
thread_local int turnDepth = 0;
}  // namespace

JackServer::StartTurn::StartTurn(Seconds timeout) {
    turnInThisProcess().lock();
    if (turnDepth++ > 0) return;
    fd_ = ::open("/tmp/krv-jackd-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    const auto deadline = Steady::now() + toDuration(timeout);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && Steady::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reclaimDeadServerRegistrations();
    clearABrokenMetadataStore();
}

JackServer::StartTurn::~StartTurn() {
    if (fd_ >= 0) ::close(fd_);
    --turnDepth;
    turnInThisProcess().unlock();
}

std::string JackServer::uniqueName(std::string_view prefix) {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() %
                       1000000000;
    return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(stamp);
}

bool JackServer::acceptsClients(const std::string& serverName) {
    jack_status_t status{};
    // Client names must be unique machine-wide (libjack names its notification socket after them).
    const std::string probeName = "krv-probe-" + std::to_string(::getpid());
    jack_client_t* client = jack_client_open(probeName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, serverName.c_str());
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

Result<std::unique_ptr<JackServer>> JackServer::start(Seconds timeout) {
    // jackd sometimes dies silently during start-up when several servers start at the same
    // moment (they share one registry in /dev/shm). Start-ups across test processes therefore
    // take turns under a file lock, and a server that still dies is tried again under a new name.
    const Seconds wait = test::scaledSeconds(timeout);
    StartTurn turn(wait);
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        auto started = startOnce(wait);
        if (started.ok() || attempt == attempts || started.error().code == spawnFailed) return started;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
}

bool JackServer::refusedForTooManyServers(const Error& error) {
    return error.description.find("Too many servers") != std::string::npos;
}

Result<std::unique_ptr<JackServer>> JackServer::startWhenASlotIsFree(Seconds patience) {
    const auto giveUpAt = Steady::now() + toDuration(test::scaledSeconds(patience));
    for (;;) {
        auto started = start();
        if (started.ok() || !refusedForTooManyServers(started.error()) || Steady::now() >= giveUpAt) return started;
        // Spread the retries of test processes that wait side by side.
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + (::getpid() % 7) * 100));
    }
}

Result<std::unique_ptr<JackServer>> JackServer::startOnce(Seconds timeout) {
    const std::string name = uniqueName();
    const std::string logPath = "/tmp/" + name + ".log";

    // Synchronous mode (-S): the server waits for every client each cycle. In the default
    // asynchronous mode a client scheduled late on a busy machine misses its cycle and the
    // MIDI events of that cycle are lost, which makes delivery checks flaky.
    std::vector<std::string> args = {"jackd", "-n", name, "--no-realtime", "-S", "-d", "dummy", "-r", "48000", "-p", "128"};
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) return Error{"JackServer", spawnFailed, "cannot open " + logPath + ": " + std::strerror(errno)};
    // The dummy driver needs no device, so no audio-device reservation over D-Bus either.
    const pid_t pid = spawnChild(args, environmentWith("JACK_NO_AUDIO_RESERVATION=1"), logFd);
    if (pid < 0) {
        ::close(logFd);
        return Error{"JackServer", spawnFailed, "cannot run jackd: " + std::string(std::strerror(errno))};
    }
    ::close(logFd);

    // From here the destructor owns the process, so every failure below ends it.
    std::unique_ptr<JackServer> server(new JackServer(name, pid, logPath));
    const auto deadline = Steady::now() + toDuration(timeout);
    for (;;) {
        // Probing only once the server's socket exists keeps libjack's connection errors out of the test output.
        if (socketExists(name) && acceptsClients(name)) return server;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            server->pid_ = -1;
            return Error{"JackServer", exitedEarly, "jackd exited early: " + readTail(logPath)};
        }
        if (Steady::now() >= deadline) {
            return Error{"JackServer", notReady, "jackd did not accept clients in time: " + readTail(logPath)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

JackServer::~JackServer() {
    if (pid_ > 0) {
        // An ending server removes libjack's metadata store; taking the start turn keeps that from
        // meeting a server that is making the store afresh.
        StartTurn turn(test::scaledSeconds(5.0));
        ::kill(pid_, SIGTERM);
        if (!reap(pid_, 5.0)) {
            ::kill(pid_, SIGKILL);
            reap(pid_, 5.0);
        }
    }
    ::unlink(logPath_.c_str());
}

void JackServer::makeDefault() const { ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1); }

}  // namespace krv
