// Test fixtures for the simulator's end-to-end tests: a private JACK server, a stand-in for the
// receiver's four JACK ports, and the simulator as a child process with its log and control socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace krv::ptsim::test {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// Polls `done` until it holds or the deadline (stretched by the test-timing factor,
// support/TestTiming.h) passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Applies `stimulus`, then waits for `done`, applying it again every `retryAfter` until `limit`
// (stretched like waitUntil's), so that a stimulus lost on its way does not fail the test.
bool eventually(const std::function<void()>& stimulus, const std::function<bool()>& done,
                std::chrono::milliseconds limit, std::chrono::milliseconds retryAfter = 1500ms);

// A child process; terminated and reaped by PID when the object goes.
class Child {
public:
    ~Child();
    // Runs argv[0] with stdout and stderr to `stdoutPath`, stdin from `stdinPath`, and `env` added.
    bool spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null",
               const std::map<std::string, std::string>& env = {}, const std::string& stdinPath = "/dev/null");
    // Sends SIGTERM and waits; the exit status, or −1 if it had to be killed or was not a normal exit.
    int terminate(std::chrono::milliseconds limit = 5000ms);
    // Waits for the process to end by itself.
    std::optional<int> wait(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// `jackd -n NAME --no-realtime -S -d dummy`, with JACK_DEFAULT_SERVER set to NAME for this process
// and its children. Synchronous (-S), as the other tests' servers: in the default asynchronous mode a
// client scheduled late on a busy machine misses its period and that period's MIDI is lost, and a
// lost strip update is never sent again.
class PrivateJackServer {
public:
    bool start(const std::string& logPath = "/dev/null");
    const std::string& name() const { return name_; }

private:
    std::string name_;
    Child jackd_;
};

// What the receiver looks like on JACK: per surface an input and an output port, "Korvane in" and
// "Korvane out" or "Korvane B in" and "Korvane B out" (here each in a client of its own; the
// simulator finds ports by name, whatever
// clients hold them). Answers pings unless told not to.
class ReceiverStandIn {
public:
    ~ReceiverStandIn() { close(); }
    bool open(const std::string& tag);
    void close();
    void setAnswering(int surface, bool on) { answering_[static_cast<std::size_t>(surface)] = on; }
    void send(int surface, const Bytes& bytes);
    void press(int surface, int zone, int port);  // press and release

    int pings(int surface);
    std::optional<std::string> display(int surface, int strip);
    bool received(int surface, const Bytes& bytes);

private:
    struct Side {
        jack_client_t* inClient = nullptr;
        jack_client_t* outClient = nullptr;
        // Registered after activation, while the process callbacks already run.
        std::atomic<jack_port_t*> in{nullptr};
        std::atomic<jack_port_t*> out{nullptr};
    };
    static int processIn(jack_nframes_t frames, void* arg);
    static int processOut(jack_nframes_t frames, void* arg);
    struct Context {
        ReceiverStandIn* self;
        int surface;
    };

    std::array<Side, 2> sides_{};
    std::array<Context, 2> contexts_{{{this, 0}, {this, 1}}};
    std::array<std::atomic<bool>, 2> answering_{{true, true}};
    std::array<std::atomic<int>, 2> pendingReplies_{};
    std::mutex mutex_;  // test-only: the dummy driver runs without real-time constraints
    std::array<std::vector<Bytes>, 2> received_;
    std::array<std::vector<Bytes>, 2> outgoing_;
    std::array<int, 2> pings_{};
};

// The simulator as a child process with a log file and a control socket.
class PtsimProcess {
public:
    bool start(const std::string& binary, std::vector<std::string> args, const std::string& dir);
    std::string control(const std::string& command);
    bool waitLog(const std::string& fragment, std::chrono::milliseconds limit);
    int countLog(const std::string& fragment) const;
    std::vector<std::string> logLines() const;
    int terminate() { return child_.terminate(); }

private:
    Child child_;
    std::string logPath_;
    std::string socketPath_;
};

std::string uniqueDir(const std::string& stem);
// Removes a test's directory unless the test failed (its logs then stay for a look).
void removeIfPassed(const std::string& dir);

// A UDP port on 127.0.0.1 that was free a moment ago.
int freeUdpPort();

}  // namespace krv::ptsim::test
