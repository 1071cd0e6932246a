// Processes and sockets of one fault test, each ended by its PID when the rig goes.
#include "faults/ReceiverRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/JackServer.h"
#include "support/ProcessPeers.h"
#include "support/TestTiming.h"

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif
#ifndef KRV_PTSIM_PATH
#error "KRV_PTSIM_PATH must name the simulator executable"
#endif

namespace krv::test {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Unset, empty, non-numeric, zero and negative values all give the fallback, because strtod
// returns 0 when it finds no number and only a value above 0 is accepted. Trailing text is
// ignored, so "2.5s" counts as 2.5.
double faultSeconds(double fallback) {
    const char* text = std::getenv("KRV_FAULT_SECONDS");
    if (text == nullptr || *text == '\0') return fallback;
    const double value = std::strtod(text, nullptr);
    return value > 0 ? value : fallback;
}

// The unique server name also names the temporary directory, so the control socket and the log of
// one rig never mix with those of another.
ReceiverRig::ReceiverRig() : jackName_(JackServer::uniqueName("krv-fault")) {
    dir = (std::filesystem::temp_directory_path() / jackName_).string();
    std::filesystem::create_directories(dir);
    socketPath_ = dir + "/control.sock";
    logPath_ = dir + "/ptsim.log";
}

ReceiverRig::~ReceiverRig() {
    phone_.reset();
    if (receiver_) receiver_->stop();
    if (sim_) sim_->stop();
    if (jackd_) {
        // Stopping the server takes a StartTurn just as starting one does; the turn is held until
        // the stop has returned.
        JackServer::StartTurn turn(20.0);
        jackd_->stop();
    }
    // The error_code overload reports a failed removal instead of throwing, which inside a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Returns an empty string once the server accepts clients, otherwise a description of the failure.
// A spawn that fails ends the call at once; a server that exits early or does not accept clients
// in time is stopped and tried again until the overall deadline, which is checked only after a
// failed attempt.
std::string ReceiverRig::startJack() {
    // JACK allows only a few servers per machine; parallel tests wait for a free slot.
    const auto deadline = Steady::now() + scaled(120s);
    for (;;) {
        {
            // The inner block limits the turn to one attempt, so it is released before the pause
            // below and other tests can start their servers meanwhile.
            JackServer::StartTurn turn(20.0);
            std::string error;
            // The dummy driver needs no sound hardware; 128 frames at 48000 Hz make a cycle of
            // about 2.7 ms.
            jackd_ = ChildProcess::spawn(SpawnOptions{{"/usr/bin/jackd", "-n", jackName_, "--no-realtime", "-S", "-d", "dummy",
                                                       "-r", "48000", "-p", "128"},
                                                      {"JACK_NO_AUDIO_RESERVATION=1"}, "", false},
                                         error);
            if (!jackd_) return "jackd: " + error;
            const auto up = Steady::now() + scaled(10s);
            while (Steady::now() < up && !jackd_->waitExit(0ms)) {
                if (JackServer::acceptsClients(jackName_)) return {};
                std::this_thread::sleep_for(20ms);
            }
            jackd_->stop();
        }
        jackd_.reset();
        if (Steady::now() > deadline) return "jackd: did not come up";
        // The pause depends on the process ID and lies between 500 and 1100 ms, so that parallel
        // tests tend not to retry in step: PID 1234 leaves 2 after division by 7 and waits 700 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + (::getpid() % 7) * 100));
    }
}

void ReceiverRig::killJack() {
    if (!jackd_) return;
    ::kill(jackd_->pid(), SIGKILL);
    jackd_->waitExit(5s);
    jackd_.reset();
    // A killed server leaves its sockets behind; the next start under this name must not find them.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        // The underscore after the name keeps the entries of a server whose name merely begins
        // with this one.
        if (entry.path().filename().string().starts_with("jack_" + jackName_ + "_")) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

void ReceiverRig::stopJack() {
    if (!jackd_) return;
    ::kill(jackd_->pid(), SIGTERM);
    jackd_->waitExit(10s);
    jackd_.reset();
}

// Matches by prefix, so an entry whose name goes on after "Korvane" is found too. An empty result
// means that no semaphore file of such a client is left for this user and server.
std::vector<std::string> ReceiverRig::receiverShmEntries() const {
    std::vector<std::string> found;
    const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + jackName_ + "_Korvane";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
}

// The simulator counts as started when its control socket answers "state", not when the process
// exists, so control() can be used as soon as this returns an empty string.
std::string ReceiverRig::startSim(std::vector<std::string> extraArgs) {
    std::vector<std::string> args{KRV_PTSIM_PATH, "--ping-interval", "0.5", "--jack-name", "ptsim-" + jackName_,
                                  "--log", logPath_, "--control", socketPath_, "--no-stdin"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string error;
    sim_ = ChildProcess::spawn(SpawnOptions{args, {"JACK_DEFAULT_SERVER=" + jackName_, "KRV_MIDI=jack"}, "", false},
                               error);
    if (!sim_) return "korvane-ptsim: " + error;
    const auto deadline = Steady::now() + scaled(10s);
    while (!controlOnce(socketPath_, "state")) {
        if (Steady::now() > deadline) return "korvane-ptsim: no control socket";
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// A socket that does not answer becomes an "error" text, so callers that compare with "ok" or look
// for the "ok " prefix need no separate case.
std::string ReceiverRig::control(const std::string& command) {
    return controlOnce(socketPath_, command).value_or("error no control channel");
}

nlohmann::json ReceiverRig::simState() {
    const std::string reply = control("state");
    if (reply.rfind("ok ", 0) != 0) return nlohmann::json::object();
    return nlohmann::json::parse(reply.substr(3), nullptr, false);
}

// The condition is tested before the clock, so it runs at least once even with a zero deadline.
// Pumping between the tests keeps the receiver's output drained, but sends no hello for the phone.
bool ReceiverRig::simWait(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds deadline) {
    const auto end = Steady::now() + scaled(deadline);
    for (;;) {
        if (done(simState())) return true;
        if (Steady::now() > end) return false;
        pump(100ms);
    }
}

std::vector<nlohmann::json> ReceiverRig::simEvents() {
    std::vector<nlohmann::json> events;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        // Parsing without exceptions marks a bad line as discarded, so a last line that the
        // simulator is still writing is skipped.
        if (!event.is_discarded()) events.push_back(std::move(event));
    }
    return events;
}

std::string ReceiverRig::startReceiver(const ReceiverOptions& options) {
    port_ = options.port != 0 ? options.port : freeUdpPort();
    std::vector<std::string> all{"JACK_DEFAULT_SERVER=" + jackName_, "KRV_MIDI=jack",
                                 "KRV_PORT=" + std::to_string(port_), "LANGUAGE=en_US", "LC_ALL=C"};
    if (!options.bonjour) all.emplace_back("KRV_NO_BONJOUR=1");
    all.insert(all.end(), options.env.begin(), options.env.end());
    const std::string path = options.path.empty() ? std::string(KRV_RECEIVER_PATH) : options.path;
    std::string error;
    receiver_ = ChildProcess::spawn(SpawnOptions{{path, "--headless"}, all, options.netns, false}, error);
    if (!receiver_) return "korvane-receiver: " + error;
    // "UDP" matches the failure line as well as the listening line, so a receiver that finds its
    // port taken still counts as started here; the test must check which line came.
    if (!waitLine("UDP", 15s)) return "korvane-receiver: no UDP line";
    phone_ = std::make_unique<LoopbackPhone>(port_);
    return {};
}

pid_t ReceiverRig::receiverPid() const { return receiver_ ? receiver_->pid() : -1; }

bool ReceiverRig::receiverRunning() { return receiver_ && !receiver_->waitExit(0ms).has_value(); }

// The budget is the wait for the first line only. After that it drops to 0, so lines already
// queued are taken without delay and a caller sees new output promptly. Without a receiver it just
// sleeps, which keeps polling callers from spinning.
void ReceiverRig::pump(std::chrono::milliseconds budget) {
    if (!receiver_) {
        std::this_thread::sleep_for(budget);
        return;
    }
    while (auto line = receiver_->readLine(ChildProcess::Stream::out, budget)) {
        lines_.push_back(*line);
        budget = 0ms;
    }
    // Standard error is drained too, so a long sanitizer report never blocks the receiver.
    while (auto line = receiver_->readLine(ChildProcess::Stream::err, 0ms)) {
        if (isSanitizerReport(*line)) reports_ += *line + "\n";
    }
}

// Counts over all lines since the rig was made, not since the call: skip 1 waits for the second
// occurrence, such as the ports being created again after a restart. Meanwhile it sends a hello
// about once a second and throws away the phone's datagrams, so a later idle() does not see them.
bool ReceiverRig::waitLine(const std::string& text, std::chrono::milliseconds deadline, int skip) {
    const auto end = Steady::now() + scaled(deadline);
    for (;;) {
        if (countLines(text) > skip) return true;
        if (Steady::now() > end) return false;
        if (phone_ && Steady::now() - lastHello_ > 1s) {
            phone_->send(hello());
            lastHello_ = Steady::now();
        }
        while (phone_ && phone_->receive(0ms)) {
        }
        pump(50ms);
    }
}

int ReceiverRig::countLines(const std::string& text) {
    pump(0ms);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The reference is to the live list: a later call that pumps may append to it and invalidate
// iterators.
const std::vector<std::string>& ReceiverRig::receiverLines() {
    pump(0ms);
    return lines_;
}

// Requires a started receiver. The status stays empty if the process has not exited within 30 s;
// it is then stopped, and the caller's comparison with 0 fails.
std::pair<std::optional<int>, std::string> ReceiverRig::stopReceiver() {
    pump(0ms);
    ::kill(receiver_->pid(), SIGTERM);
    // A leak check at exit takes a while under the sanitizer; read its report as it comes.
    std::optional<int> status;
    const auto end = Steady::now() + 30s;
    while (!(status = receiver_->waitExit(50ms)) && Steady::now() < end) pump(0ms);
    // Output written just before the exit may still be in the pipe, so reading goes on until 200
    // ms pass without a line.
    while (auto line = receiver_->readLine(ChildProcess::Stream::err, 200ms)) {
        if (isSanitizerReport(*line)) reports_ += *line + "\n";
    }
    while (auto line = receiver_->readLine(ChildProcess::Stream::out, 0ms)) lines_.push_back(*line);
    if (!status) receiver_->stop();
    return {status, reports_};
}

// The bytes are the same for each phone the rig makes, so a replacement presents the same token as
// the one before.
Bytes ReceiverRig::hello() const { return {0x01, 0x00, 0x4B, 0x52, 0x56, 0x00, 0x00, 0x00, 0x00, 0x2A}; }

// The duration is real time, not scaled like the deadlines elsewhere. Datagrams that arrive during
// the last pump stay queued for the next reader.
std::vector<Bytes> ReceiverRig::idle(std::chrono::milliseconds duration) {
    std::vector<Bytes> got;
    const auto end = Steady::now() + duration;
    while (Steady::now() < end) {
        if (Steady::now() - lastHello_ > 1s) {
            phone_->send(hello());
            lastHello_ = Steady::now();
        }
        while (auto d = phone_->receive(0ms)) got.push_back(std::move(*d));
        pump(20ms);
    }
    return got;
}

// Old datagrams are dropped first, so an earlier answer cannot count for this hello. It is sent
// once, and other datagrams received while waiting are discarded.
bool ReceiverRig::helloAnswered(std::chrono::milliseconds deadline) {
    while (phone_->receive(0ms)) {
    }
    phone_->send(hello());
    lastHello_ = Steady::now();
    const auto end = Steady::now() + scaled(deadline);
    while (Steady::now() < end) {
        auto d = phone_->receive(50ms);
        if (d && *d == Bytes{0x01, 0x7F}) return true;
        pump(0ms);
    }
    return false;
}

int ReceiverRig::trackRowsSeen(int expected, std::chrono::milliseconds deadline) {
    // A fresh client key gets the table at once; the token moves the ownership to it.
    phone_ = std::make_unique<LoopbackPhone>(port_);
    phone_->send(hello());
    lastHello_ = Steady::now();
    std::set<int> indices;
    auto end = Steady::now() + scaled(deadline);
    bool complete = false;
    while (Steady::now() < end) {
        auto d = phone_->receive(50ms);
        // The row index is big-endian in bytes 2 and 3: 0x01 0x2C gives 300. The set counts a
        // repeated row once.
        if (d && d->size() >= 4 && (*d)[0] == 0x01 && (*d)[1] == 27) indices.insert(((*d)[2] << 8) | (*d)[3]);
        // The table comes as one burst: once the expected rows are in, a short while more shows any
        // row too many.
        if (!complete && static_cast<int>(indices.size()) >= expected) {
            complete = true;
            // Taking the earlier time means the extra 500 ms never extend the caller's deadline.
            end = std::min(end, Steady::now() + 500ms);
        }
        pump(0ms);
    }
    return static_cast<int>(indices.size());
}

// Keeps the order of arrival, so the last element is the newest; datagrams too short to hold a
// type are left out.
std::vector<Bytes> ofType(const std::vector<Bytes>& datagrams, std::uint8_t type) {
    std::vector<Bytes> found;
    for (const auto& d : datagrams) {
        if (d.size() >= 2 && d[1] == type) found.push_back(d);
    }
    return found;
}

}  // namespace krv::test
