// A whole bank-tracking setup for one test: a private JACK server, the simulated Pro Tools with its
// log and control socket, the receiver executable, and an in-process phone on loopback.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/ChildProcess.h"
#include "net/LoopbackPhone.h"
#include "support/JackServer.h"
#include "support/TestTiming.h"

namespace krv::test {

using Bytes = std::vector<std::uint8_t>;

struct SimOptions {
    // A generated session of this many tracks, or the JSON text of a session file when non-empty.
    int tracks = 20;
    std::string sessionJson;
    int surfaces = 1;
    // Set with the control channel before the receiver starts: where "the user" left the bank.
    int homeBank = 0;
    bool playing = false;
    // Without a phone nothing polls automation modes before the scan (the benchmark's quiet start).
    bool phone = true;
    // Further simulator flags, and receiver environment entries that replace the defaults.
    std::vector<std::string> simArgs;
    std::vector<std::string> receiverEnv;
    // The receiver with its window (under a display) instead of headless.
    bool receiverWindow = false;
    // The simulator's --slow: bank moves and names answered this many milliseconds late (jittered).
    int slowMs = 0;
};

class BankSession {
public:
    // Empty string on success, else why it could not start.
    std::string start(const SimOptions& options);
    ~BankSession();

    // --- The simulator -------------------------------------------------------------------------
    // One control command; its reply line ("ok …" or "error …").
    std::string control(const std::string& command);
    nlohmann::json simState();
    // Every log event so far, in order.
    std::vector<nlohmann::json> simEvents();
    // The bank presses the simulator received from event index `from` on: "bank-forward" …
    std::vector<std::string> bankCauses(std::size_t from);
    std::size_t eventCount() { return simEvents().size(); }
    // Ends the simulated Pro Tools (it stops answering for good).
    void killSimulator();

    // The waits below give up after their deadline stretched by the test-timing factor
    // (support/TestTiming.h); idle() lasts exactly as long as it is told.

    // --- The receiver --------------------------------------------------------------------------
    // Waits until a receiver line containing `text` appears after the `skip`-th such line.
    bool waitLine(const std::string& text, std::chrono::milliseconds deadline, int skip = 0);
    int countLines(const std::string& text);
    const std::vector<std::string>& receiverLines() const { return lines_; }
    bool receiverRunning();
    // Ends the receiver and returns its sanitizer reports (empty when clean or not instrumented).
    std::string stopReceiverForReports();

    // --- The phone -----------------------------------------------------------------------------
    void phoneSend(const Bytes& bytes);
    // Keeps the phone connected (a hello a second) while collecting datagrams until `done` holds
    // for what arrived since `from`, or the deadline passes.
    bool phoneWait(const std::function<bool(const std::vector<Bytes>&)>& done, std::chrono::milliseconds deadline,
                   std::size_t from = 0);
    // Keeps the phone connected and collects for this long.
    void idle(std::chrono::milliseconds duration) {
        collectUntil([](const std::vector<Bytes>&) { return false; }, duration, 0);
    }
    const std::vector<Bytes>& phoneReceived() const { return received_; }
    // The receiver's UDP port, for further phones of a test's own.
    std::uint16_t phonePort() const { return phonePort_; }
    std::size_t phoneCount() const { return received_.size(); }
    // Waits for the simulator's state to satisfy `done`.
    bool simWait(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds deadline);

    std::string dir;

private:
    bool collectUntil(const std::function<bool(const std::vector<Bytes>&)>& done, std::chrono::milliseconds deadline,
                      std::size_t from);
    void readReceiver(std::chrono::milliseconds budget);
    void drainPhone(std::chrono::milliseconds budget);

    std::unique_ptr<JackServer> jack_;
    std::unique_ptr<ChildProcess> sim_;
    std::unique_ptr<ChildProcess> receiver_;
    std::unique_ptr<LoopbackPhone> phone_;
    std::uint16_t phonePort_ = 0;
    std::vector<std::string> lines_;
    std::string reports_;
    std::vector<Bytes> received_;
    std::string socketPath_;
    std::string logPath_;
    std::chrono::steady_clock::time_point lastHello_{};
    bool phoneActive_ = true;
};

// Datagrams of one feedback type.
std::vector<Bytes> ofType(const std::vector<Bytes>& datagrams, std::uint8_t type, std::size_t from = 0);
// The position of a bank-position message (type 22): 65535 while unknown.
int bankPos(const Bytes& datagram);

}  // namespace krv::test
