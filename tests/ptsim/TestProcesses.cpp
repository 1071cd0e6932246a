/*
 * Runs the helper processes of the simulator's tests and plays the receiver's side of the MIDI
 * link. Child forks, waits for and ends a program; PrivateJackServer and PtsimProcess are built on
 * it and report ready once the socket they wait for appears, the JACK server also having to accept
 * a client. ReceiverStandIn opens JACK clients for two surfaces, whose callbacks share a message
 * history, a send queue and ping counters with the test thread. The JACK server has to be started
 * first, because its start sets JACK_DEFAULT_SERVER, which later clients and spawned processes
 * pick up. Nearly all waiting goes through one polling loop with a time limit.
 */
#include "TestProcesses.h"

#include "support/TestTiming.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <thread>

#include <jack/midiport.h>

namespace krv::ptsim::test {

namespace {

// Polls about every 10 ms without stretching the limit. The check after the loop catches a
// condition that came true during the last sleep, and it means done runs at least once even for a
// zero or negative limit.
bool waitExactly(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

}  // namespace

// Both give up after the limit stretched by the test-timing factor; the retries keep their pace.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return waitExactly(done, krv::test::scaled(limit));
}

// Repeats the stimulus once per round and polls done for up to retryAfter between rounds, so a
// stimulus that got lost is made again. The stimulus can therefore run several times and must
// tolerate repetition.
bool eventually(const std::function<void()>& stimulus, const std::function<bool()>& done,
                std::chrono::milliseconds limit, std::chrono::milliseconds retryAfter) {
    auto deadline = std::chrono::steady_clock::now() + krv::test::scaled(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        stimulus();
        // The limit was already stretched above, so this calls the unscaled wait; going through
        // waitUntil would stretch each round a second time. The min keeps the last round from
        // running past the deadline.
        if (waitExactly(done, std::min(retryAfter, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     deadline - std::chrono::steady_clock::now())))) {
            return true;
        }
    }
    return done();
}

// After a failure the directory stays, with the logs and process output needed to look into it.
void removeIfPassed(const std::string& dir) {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

// The process id separates test programs running in parallel, the counter separates calls within
// one program: process 4242 asking for "demo" twice gets /tmp/demo-4242-0 and then
// /tmp/demo-4242-1.
std::string uniqueDir(const std::string& stem) {
    static std::atomic<int> counter{0};
    std::string dir = "/tmp/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// Binds to port 0 on loopback so that the kernel picks an unused port, then reads the choice back
// with getsockname. The socket is closed before returning, so nothing reserves the port until the
// caller's process binds it. Returns -1 if either call fails.
int freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// ---- Child ----

Child::~Child() {
    // A positive pid_ means a child that has not been reaped yet; wait and terminate set it to -1
    // once it has.
    if (pid_ > 0) terminate(2000ms);
}

// True only says that the fork worked. If the program cannot be executed, the child exits with
// 127, which shows up later as the result of wait.
bool Child::spawn(const std::vector<std::string>& argv, const std::string& stdoutPath,
                  const std::map<std::string, std::string>& env, const std::string& stdinPath) {
    std::vector<char*> args;
    // The pointers refer to the caller's strings; the forked child has its own copy of them, so
    // they stay valid until execv replaces it.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // A test killed at its deadline takes its children along instead of leaving a JACK server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open(stdinPath.c_str(), O_RDONLY);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (in >= 0) ::dup2(in, 0);
        // Set after the fork, so the overrides reach this child only and the test's own
        // environment stays as it was.
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return true;
}

// Gives the exit code, -1 if a signal ended the child, or nothing if it is still running at the
// limit or there is no child. A limit of 0 ms polls exactly once, which PrivateJackServer::start
// relies on.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    std::optional<int> result;
    waitUntil([&] {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r == pid_;
    }, limit);
    // Forgetting the reaped pid keeps a later terminate from signalling a number the system may
    // have given to another process.
    if (result) pid_ = -1;
    return result;
}

// Asks with SIGTERM first and kills only after the limit. A result of 0 therefore proves that the
// program handled the signal and exited by itself; a forced kill, death by signal and a missing
// child all give -1.
int Child::terminate(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    if (auto code = wait(limit)) return *code;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

// ---- PrivateJackServer ----

namespace {

// One connection attempt in a child process: libjack can block for good when it meets a server
// that is still starting, so the attempt is made where it can be killed.
bool probeJack(std::chrono::milliseconds limit) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Silences libjack, since failed probes are expected while the server starts.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        jack_client_t* c = jack_client_open("ptsim-probe", JackNoStartServer, nullptr);
        if (c != nullptr) jack_client_close(c);
        ::_exit(c != nullptr ? 0 : 1);
    }
    int status = 0;
    bool done = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Two stages share one deadline: jackd is started again until its socket exists, then probed until
// a client can connect.
bool PrivateJackServer::start(const std::string& logPath) {
    name_ = "ptsim-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // The server's socket appears once it listens; probing before that only adds races.
    const std::string socket = "/dev/shm/jack_" + name_ + "_" + std::to_string(::getuid()) + "_0";
    // JACK admits only a few servers per machine at once ("Too many servers already active"); when
    // parallel tests hold them all, jackd exits at once and is tried again while a slot frees up.
    auto deadline = std::chrono::steady_clock::now() + krv::test::scaled(45000ms);
    bool listening = false;
    while (!listening && std::chrono::steady_clock::now() < deadline) {
        if (!jackd_.spawn({"/usr/bin/jackd", "-n", name_, "--no-realtime", "-S", "-d", "dummy", "-r", "48000", "-p", "128"},
                          logPath)) {
            return false;
        }
        std::optional<int> exited;
        // An early exit also ends the wait, so a jackd that was refused is retried at once instead
        // of after ten seconds. The trailing !exited then keeps that case from counting as
        // listening.
        listening = waitUntil([&] {
            exited = jackd_.wait(0ms);
            return exited.has_value() || ::access(socket.c_str(), F_OK) == 0;
        }, 10000ms) && !exited;
        // Still running but without a socket: it has to go before the next round, because spawn
        // overwrites pid_ and would lose track of it.
        if (!listening && !exited) jackd_.terminate();
        if (!listening) std::this_thread::sleep_for(500ms);
    }
    if (!listening) return false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (probeJack(2000ms)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// ---- ReceiverStandIn ----

bool ReceiverStandIn::open(const std::string& tag) {
    static constexpr const char* kNames[] = {"Korvane", "Korvane B"};
    for (int s = 0; s < 2; ++s) {
        Side& side = sides_[static_cast<std::size_t>(s)];
        std::string base = tag + (s == 0 ? "-a" : "-b");
        // Each surface gets separate clients for input and output, so a ping arrives in one
        // client's callback and is answered from the other's.
        side.inClient = jack_client_open((base + "-in").c_str(), JackNoStartServer, nullptr);
        side.outClient = jack_client_open((base + "-out").c_str(), JackNoStartServer, nullptr);
        if (side.inClient == nullptr || side.outClient == nullptr) return false;
        jack_set_process_callback(side.inClient, processIn, &contexts_[static_cast<std::size_t>(s)]);
        jack_set_process_callback(side.outClient, processOut, &contexts_[static_cast<std::size_t>(s)]);
        if (jack_activate(side.inClient) != 0 || jack_activate(side.outClient) != 0) return false;
        // Ports only once the clients are active, as the receiver does: a host that connects a
        // port of a client whose activation is still under way can stall jackd's graph for its
        // whole client timeout (seen under load: 5 s, and the activation failed).
        side.in = jack_port_register(side.inClient, (std::string(kNames[s]) + " in").c_str(), JACK_DEFAULT_MIDI_TYPE,
                                     JackPortIsInput, 0);
        side.out = jack_port_register(side.outClient, (std::string(kNames[s]) + " out").c_str(),
                                      JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (side.in == nullptr || side.out == nullptr) return false;
    }
    return true;
}

void ReceiverStandIn::close() {
    for (auto& side : sides_) {
        for (jack_client_t* c : {side.inClient, side.outClient}) {
            if (c == nullptr) continue;
            // Deactivating stops the callbacks before the client and its ports go away. Clearing
            // the pointers afterwards lets a later close skip them.
            jack_deactivate(c);
            jack_client_close(c);
        }
        side.inClient = side.outClient = nullptr;
        side.in = nullptr;
        side.out = nullptr;
    }
}

// Only queues the message; processOut writes it in its next cycle, since MIDI events can be
// written to a port only from within the process callback.
void ReceiverStandIn::send(int s, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    outgoing_[static_cast<std::size_t>(s)].push_back(bytes);
}

// Sends a press and its release, each as a zone select followed by the port, with bit 0x40 marking
// the press. Zone 0x0A, port 3 gives B0 0F 0A, B0 2F 43, B0 0F 0A, B0 2F 03.
void ReceiverStandIn::press(int s, int zone, int port) {
    auto z = static_cast<unsigned char>(zone);
    auto p = static_cast<unsigned char>(port);
    for (const Bytes& b : {Bytes{0xB0, 0x0F, z}, Bytes{0xB0, 0x2F, static_cast<unsigned char>(0x40 | p)},
                           Bytes{0xB0, 0x0F, z}, Bytes{0xB0, 0x2F, p}}) {
        send(s, b);
    }
}

int ReceiverStandIn::pings(int s) {
    std::lock_guard lock(mutex_);
    return pings_[static_cast<std::size_t>(s)];
}

// The newest text for the strip wins. Only 13-byte messages count, which carry a single slot:
// strip number at byte 7, four characters at bytes 8 to 11. No value means that nothing was shown
// yet, unlike four spaces, which is a strip shown blank.
std::optional<std::string> ReceiverStandIn::display(int s, int strip) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> last;
    for (const auto& b : received_[static_cast<std::size_t>(s)]) {
        if (b.size() == 13 && b[0] == 0xF0 && b[6] == 0x10 && b[7] == strip) last = std::string(b.begin() + 8, b.begin() + 12);
    }
    return last;
}

// Searches the gathered history, so a match may be older than the action under test.
bool ReceiverStandIn::received(int s, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    for (const auto& b : received_[static_cast<std::size_t>(s)]) {
        if (b == bytes) return true;
    }
    return false;
}

int ReceiverStandIn::processIn(jack_nframes_t frames, void* arg) {
    auto* ctx = static_cast<Context*>(arg);
    auto& self = *ctx->self;
    const auto s = static_cast<std::size_t>(ctx->surface);
    // The port stays null between activation and registration, when the callback may already be
    // running.
    jack_port_t* port = self.sides_[s].in.load();
    if (port == nullptr) return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    jack_nframes_t count = jack_midi_get_event_count(buffer);
    std::lock_guard lock(self.mutex_);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
        // Copied because the event's memory belongs to the port buffer, which is valid for this
        // cycle only.
        Bytes b(ev.buffer, ev.buffer + ev.size);
        if (b == Bytes{0x90, 0x00, 0x00}) {
            ++self.pings_[s];
            // Pings are counted even while the surface is set not to answer; only the reply is
            // left out.
            if (self.answering_[s]) ++self.pendingReplies_[s];
        }
        self.received_[s].push_back(std::move(b));
    }
    return 0;
}

int ReceiverStandIn::processOut(jack_nframes_t frames, void* arg) {
    auto* ctx = static_cast<Context*>(arg);
    auto& self = *ctx->self;
    const auto s = static_cast<std::size_t>(ctx->surface);
    jack_port_t* port = self.sides_[s].out.load();
    if (port == nullptr) return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    // JACK requires the output buffer to be cleared in each cycle before events are written, even
    // if none follow.
    jack_midi_clear_buffer(buffer);
    jack_nframes_t t = 0;
    // The exchange takes all owed replies in one step, so a ping counted meanwhile by processIn is
    // kept for the next cycle.
    for (int n = self.pendingReplies_[s].exchange(0); n > 0; --n) {
        const jack_midi_data_t reply[3] = {0x90, 0x00, 0x7F};
        // Events must be written in time order; raising t by one frame for each keeps replies
        // first and queued messages in the order they were sent.
        jack_midi_event_write(buffer, t++, reply, 3);
    }
    std::lock_guard lock(self.mutex_);
    for (const auto& b : self.outgoing_[s]) jack_midi_event_write(buffer, t++, b.data(), b.size());
    self.outgoing_[s].clear();
    return 0;
}

// ---- PtsimProcess ----

bool PtsimProcess::start(const std::string& binary, std::vector<std::string> args, const std::string& dir) {
    logPath_ = dir + "/ptsim.log";
    socketPath_ = dir + "/control.sock";
    std::vector<std::string> argv{binary, "--log", logPath_, "--control", socketPath_, "--no-stdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    // JACK even where an ALSA sequencer exists: the tests' peers live on the private JACK server.
    if (!child_.spawn(argv, dir + "/ptsim.out", {{"KRV_MIDI", "jack"}})) return false;
    // The control socket's appearance is the sign that the simulator is up, so control can be
    // called after this.
    return waitUntil([&] { return ::access(socketPath_.c_str(), F_OK) == 0; }, 10000ms);
}

// Opens a new connection for each command and returns the first reply line without its newline. A
// failed connection yields text starting with "error ", the prefix tests also look for in refused
// commands.
std::string PtsimProcess::control(const std::string& command) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath_.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "error cannot connect";
    }
    // Each read waits at most five seconds, so a silent simulator gives an empty or partial reply
    // rather than a hung test.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line = command + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
    ::close(fd);
    return reply;
}

std::vector<std::string> PtsimProcess::logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Tells a repeated event from its first occurrence, for example a surface linked a second time
// after the receiver restarts.
int PtsimProcess::countLog(const std::string& fragment) const {
    int n = 0;
    for (const auto& l : logLines()) n += l.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

// Rereads the log from its start on every poll, so a line written before the call satisfies it at
// once.
bool PtsimProcess::waitLog(const std::string& fragment, std::chrono::milliseconds limit) {
    return waitUntil([&] {
        for (const auto& l : logLines()) {
            if (l.find(fragment) != std::string::npos) return true;
        }
        return false;
    }, limit);
}

}  // namespace krv::ptsim::test
