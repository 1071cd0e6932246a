// Processes and sockets of one bank-tracking test, each ended by its PID when the test ends.
#include "integration/BankSessionHarness.h"

#include "support/ProcessPeers.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef KRV_RECEIVER_PATH
#error "KRV_RECEIVER_PATH must name the receiver executable"
#endif
#ifndef KRV_PTSIM_PATH
#error "KRV_PTSIM_PATH must name the simulator executable"
#endif

namespace krv::test {

using namespace std::chrono_literals;

// Brings the parts up in dependency order: JACK server, simulator, receiver, phone. A failure
// returns at once and leaves what already runs in the members, where the destructor ends it.
std::string BankSession::start(const SimOptions& options) {
    // JACK allows only a few servers per machine at once; parallel tests wait for a free one.
    auto server = JackServer::startWhenASlotIsFree();
    if (!server.ok()) return "jackd: " + server.error().description;
    jack_ = std::move(server).value();
    // The server's name also keeps the directory, the simulator's JACK name and the environment
    // apart from those of sessions running in parallel.
    dir = (std::filesystem::temp_directory_path() / ("krv-bank-" + jack_->name())).string();
    std::filesystem::create_directories(dir);
    socketPath_ = dir + "/control.sock";
    logPath_ = dir + "/ptsim.log";

    std::vector<std::string> simArgs{KRV_PTSIM_PATH, "--surfaces", std::to_string(options.surfaces),
                                     "--ping-interval", "0.5", "--no-ptsl", "--jack-name", "ptsim-" + jack_->name(),
                                     "--log", logPath_, "--control", socketPath_, "--no-stdin"};
    if (options.slowMs > 0) simArgs.insert(simArgs.end(), {"--slow", std::to_string(options.slowMs)});
    if (options.sessionJson.empty()) {
        simArgs.insert(simArgs.end(), {"--tracks", std::to_string(options.tracks)});
    } else {
        const std::string path = dir + "/session.json";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the simulator is spawned.
        std::ofstream(path) << options.sessionJson;
        simArgs.insert(simArgs.end(), {"--session", path});
    }
    simArgs.insert(simArgs.end(), options.simArgs.begin(), options.simArgs.end());
    const std::string jackEnv = "JACK_DEFAULT_SERVER=" + jack_->name();
    std::string error;
    sim_ = ChildProcess::spawn(SpawnOptions{simArgs, {jackEnv}, "", false}, error);
    if (!sim_) return "korvane-ptsim: " + error;
    const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
    // A spawned process is not yet ready. Any reply to "state" proves that the control channel
    // works, which the commands below rely on.
    while (!controlOnce(socketPath_, "state")) {
        if (std::chrono::steady_clock::now() > deadline) return "korvane-ptsim: no control socket";
        std::this_thread::sleep_for(20ms);
    }
    // `rfind("ok", 0)` matches only at the start of the reply, so it is a prefix test. Bank 0
    // sends no command.
    if (options.homeBank != 0 && control("bank " + std::to_string(options.homeBank)).rfind("ok", 0) != 0) {
        return "korvane-ptsim: bank refused";
    }
    if (options.playing && control("transport play").rfind("ok", 0) != 0) return "korvane-ptsim: transport refused";

    const std::uint16_t port = freeUdpPort();
    std::vector<std::string> receiverArgs{KRV_RECEIVER_PATH};
    if (!options.receiverWindow) receiverArgs.emplace_back("--headless");
    std::vector<std::string> receiverEnv{jackEnv, "KRV_MIDI=jack", "KRV_NO_BONJOUR=1", "KRV_PORT=" + std::to_string(port),
                                         "LANGUAGE=en_US", "LC_ALL=C"};
    for (const std::string& entry : options.receiverEnv) {
        // The name keeps its "=", so an entry "LC_ALL=de" removes "LC_ALL=C" but would leave a
        // longer name with the same beginning alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(receiverEnv, [&](const std::string& given) { return given.rfind(name, 0) == 0; });
        receiverEnv.push_back(entry);
    }
    receiver_ = ChildProcess::spawn(SpawnOptions{receiverArgs, receiverEnv, "", false}, error);
    if (!receiver_) return "korvane-receiver: " + error;
    // "✓ UDP listening on :PORT" in either language.
    if (!waitLine("✓ UDP", 10s) || !waitLine(":" + std::to_string(port), 1s)) return "korvane-receiver: no UDP line";
    phonePort_ = port;
    phone_ = std::make_unique<LoopbackPhone>(port);
    // The phone exists even when this is false: phoneSend() still works, but drainPhone() then
    // sends no hellos and collects nothing.
    phoneActive_ = options.phone;
    return {};
}

// Stops the clients before the JACK server they use, and removes the directory last because the
// simulator logs into it. The receiver may already have been stopped by stopReceiverForReports(),
// and the simulator by killSimulator().
BankSession::~BankSession() {
    phone_.reset();
    if (receiver_) receiver_->stop();
    if (sim_) sim_->stop();
    jack_.reset();
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

std::string BankSession::control(const std::string& command) {
    // A missing reply takes the same "error …" form as a refused command, so callers need only one
    // check.
    return controlOnce(socketPath_, command).value_or("error no control channel");
}

nlohmann::json BankSession::simState() {
    const std::string reply = control("state");
    // An empty object lets callers read fields with a default: `value("bank", -1)` gives -1 while
    // the simulator does not answer.
    if (reply.rfind("ok ", 0) != 0) return nlohmann::json::object();
    return nlohmann::json::parse(reply.substr(3), nullptr, false);
}

// Reads the whole log again on each call, so it still works after killSimulator(). An index taken
// from eventCount() stays usable because the log grows at its end.
std::vector<nlohmann::json> BankSession::simEvents() {
    std::vector<nlohmann::json> events;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        // A last line caught half written does not parse and is left out; a later call picks it up
        // once it is complete.
        if (!event.is_discarded()) events.push_back(std::move(event));
    }
    return events;
}

std::vector<std::string> BankSession::bankCauses(std::size_t from) {
    std::vector<std::string> causes;
    const auto events = simEvents();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].value("ev", "") == "bank") causes.push_back(events[i].value("cause", ""));
    }
    return causes;
}

void BankSession::killSimulator() {
    if (sim_) sim_->stop();
}

// Moves pending output into `lines_` and `reports_`. Only the first read may wait for `budget`;
// after a line has arrived, the rest is taken without waiting.
void BankSession::readReceiver(std::chrono::milliseconds budget) {
    if (!receiver_) return;  // start() failed before the receiver ran
    while (auto line = receiver_->readLine(ChildProcess::Stream::out, budget)) {
        lines_.push_back(*line);
        budget = 0ms;
    }
    // Standard error is drained too, so a long sanitizer report never blocks the receiver.
    while (auto line = receiver_->readLine(ChildProcess::Stream::err, 0ms)) {
        if (isSanitizerReport(*line)) reports_ += *line + "\n";
    }
}

std::string BankSession::stopReceiverForReports() {
    // A session whose start failed (jackd too slow on a loaded machine) has no receiver to stop: the
    // test fails on its start, not on a crash here.
    if (!receiver_) return reports_;
    readReceiver(0ms);
    receiver_->stop();
    // Reports can be written while the process shuts down, so standard error is read once more
    // after the stop, with up to 200 ms for each line.
    while (auto line = receiver_->readLine(ChildProcess::Stream::err, 200ms)) {
        if (isSanitizerReport(*line)) reports_ += *line + "\n";
    }
    return reports_;
}

// Counts from the start of the session, so a line that arrived before the call satisfies it. With
// `skip` 1 it needs a second matching line, as after a rescan.
bool BankSession::waitLine(const std::string& text, std::chrono::milliseconds deadline, int skip) {
    const auto end = std::chrono::steady_clock::now() + scaled(deadline);
    for (;;) {
        if (countLines(text) > skip) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        // Keeps the hellos going during long waits, so that the receiver does not lose its phone
        // meanwhile.
        if (phone_) drainPhone(0ms);
        readReceiver(50ms);
    }
}

// Collects pending output first, so the count is current. A line containing the text twice counts
// once.
int BankSession::countLines(const std::string& text) {
    readReceiver(0ms);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

bool BankSession::receiverRunning() { return receiver_ && !receiver_->waitExit(0ms).has_value(); }

// Needs a start() that succeeded, since the phone is created as its last step.
void BankSession::phoneSend(const Bytes& bytes) { phone_->send(bytes); }

void BankSession::drainPhone(std::chrono::milliseconds budget) {
    if (!phoneActive_) return;
    const auto now = std::chrono::steady_clock::now();
    // Hellos go out only from here, at most about one a second, so a test that sleeps instead of
    // calling idle() or a wait sends none.
    if (now - lastHello_ > 1s) {
        phone_->send({0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
        lastHello_ = now;
    }
    while (auto datagram = phone_->receive(budget)) {
        received_.push_back(std::move(*datagram));
        budget = 0ms;
    }
}

bool BankSession::phoneWait(const std::function<bool(const std::vector<Bytes>&)>& done,
                            std::chrono::milliseconds deadline, std::size_t from) {
    // The stretching is done here and not in collectUntil(), because idle() passes its duration
    // there unscaled.
    return collectUntil(done, scaled(deadline), from);
}

bool BankSession::collectUntil(const std::function<bool(const std::vector<Bytes>&)>& done,
                               std::chrono::milliseconds deadline, std::size_t from) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        drainPhone(20ms);
        readReceiver(0ms);
        // `done` sees a copy that begins at `from`, so its own indices start at 0. A `from` beyond
        // the end gives an empty list. The check comes before the deadline test, so it runs at
        // least once.
        if (done(std::vector<Bytes>(received_.begin() + static_cast<std::ptrdiff_t>(std::min(from, received_.size())),
                                    received_.end()))) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
    }
}

bool BankSession::simWait(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + scaled(deadline);
    for (;;) {
        // Once the simulator is gone, `done` receives an empty object and must cope with absent
        // fields.
        if (done(simState())) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        if (phone_) drainPhone(0ms);
        // Also paces the loop: it waits up to 100 ms for receiver output before the state is asked
        // for again.
        readReceiver(100ms);
    }
}

std::vector<Bytes> ofType(const std::vector<Bytes>& datagrams, std::uint8_t type, std::size_t from) {
    std::vector<Bytes> found;
    for (std::size_t i = from; i < datagrams.size(); ++i) {
        // The type is the second byte; datagrams too short to have one are skipped.
        if (datagrams[i].size() >= 2 && datagrams[i][1] == type) found.push_back(datagrams[i]);
    }
    return found;
}

// High byte first: bytes 0x01, 0x02 at positions 2 and 3 give 258. A datagram too short for a
// position gives -1, which no real message can produce.
int bankPos(const Bytes& d) { return d.size() >= 4 ? (d[2] << 8) | d[3] : -1; }

}  // namespace krv::test
