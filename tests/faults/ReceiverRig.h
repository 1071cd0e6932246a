// The receiver executable among peers a fault test can break: a JACK server of the rig's own that
// can die and come back under the same name, the simulated Pro Tools with its control socket, and
// loopback phones. Every process is ended by its PID when the rig goes.
#pragma once

#include "support/ProcessPeers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/ChildProcess.h"
#include "net/LoopbackPhone.h"

namespace krv::test {

using Bytes = std::vector<std::uint8_t>;

// Seconds a fault test keeps a fault going: KRV_FAULT_SECONDS, else `fallback`.
double faultSeconds(double fallback = 15);

// A UDP port on 127.0.0.1 that was free a moment ago.

class ReceiverRig {
public:
    ReceiverRig();
    ~ReceiverRig();
    ReceiverRig(const ReceiverRig&) = delete;
    ReceiverRig& operator=(const ReceiverRig&) = delete;

    // Waits for something that should come give up after their deadline stretched by the
    // test-timing factor (support/TestTiming.h); idle() lasts exactly as long as it is told.

    // --- JACK --------------------------------------------------------------------------------------
    // Starts (or restarts) the rig's server under its fixed name; empty on success, else why not.
    std::string startJack();
    // SIGKILL, as when the server crashes; returns once it is reaped.
    void killJack();
    // SIGTERM, as when the user stops the server; returns once it is reaped.
    void stopJack();
    // What libjack keeps in /dev/shm for the receiver's client on the rig's server (its wake-up file).
    std::vector<std::string> receiverShmEntries() const;
    const std::string& jackName() const { return jackName_; }

    // --- The simulated Pro Tools -------------------------------------------------------------------
    std::string startSim(std::vector<std::string> extraArgs);
    std::string control(const std::string& command);
    nlohmann::json simState();
    bool simWait(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds deadline);
    std::vector<nlohmann::json> simEvents();

    // --- The receiver ------------------------------------------------------------------------------
    struct ReceiverOptions {
        // Added to (or replacing in) the receiver's environment.
        std::vector<std::string> env;
        // The executable; the build's own when empty (the soak passes a sanitizer build's).
        std::string path;
        // The UDP port; a free one when 0.
        std::uint16_t port = 0;
        // Leave KRV_NO_BONJOUR out (only with a D-Bus address that reaches no real daemon).
        bool bonjour = false;
        // A network namespace of the test's own to run it in (its loopback is not the rig phone's).
        std::string netns;
    };
    // Starts the receiver with KRV_MIDI=jack, English and the options. Returns once the UDP start
    // line (either result) is out; the JACK server need not run.
    std::string startReceiver(const ReceiverOptions& options);
    pid_t receiverPid() const;
    bool receiverRunning();
    bool waitLine(const std::string& text, std::chrono::milliseconds deadline, int skip = 0);
    int countLines(const std::string& text);
    const std::vector<std::string>& receiverLines();
    // Ends the receiver (SIGTERM) and returns its exit status and its sanitizer reports.
    std::pair<std::optional<int>, std::string> stopReceiver();
    std::uint16_t port() const { return port_; }

    // --- Phones ------------------------------------------------------------------------------------
    // The rig's phone, with a token of its own; its hello keeps it the owner.
    LoopbackPhone& phone() { return *phone_; }
    Bytes hello() const;
    // Keeps the phone alive and pumps the receiver's output for `duration`, collecting datagrams.
    std::vector<Bytes> idle(std::chrono::milliseconds duration);
    // Whether a hello from the rig's phone is answered with the hello reply within the deadline.
    bool helloAnswered(std::chrono::milliseconds deadline = std::chrono::seconds(3));
    // A phone on a fresh source port with the same token takes over and asks for the whole table:
    // the number of distinct session indices in the track rows it receives, collected until the
    // deadline or shortly after `expected` rows are in.
    int trackRowsSeen(int expected, std::chrono::milliseconds deadline = std::chrono::seconds(4));

    std::string dir;

private:
    void pump(std::chrono::milliseconds budget);

    std::string jackName_;
    std::unique_ptr<ChildProcess> jackd_;
    std::unique_ptr<ChildProcess> sim_;
    std::unique_ptr<ChildProcess> receiver_;
    std::unique_ptr<LoopbackPhone> phone_;
    std::uint16_t port_ = 0;
    std::vector<std::string> lines_;
    std::string reports_;
    std::string socketPath_;
    std::string logPath_;
    std::chrono::steady_clock::time_point lastHello_{};
};

// Datagrams of one feedback type.
std::vector<Bytes> ofType(const std::vector<Bytes>& datagrams, std::uint8_t type);

}  // namespace krv::test
