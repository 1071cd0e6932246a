// A private JACK server for one test: dummy driver, no sound hardware, a name of its own so
// tests run in parallel.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "runtime/Clock.h"
#include "runtime/Result.h"

namespace krv {

class JackServer {
public:
    // Starts `jackd -n <unique name> --no-realtime -S -d dummy -r 48000 -p 128` and waits until it
    // accepts clients, at most `timeout` seconds per attempt (three attempts), stretched by the
    // test-timing factor (support/TestTiming.h) like `patience` below. The error says why it did
    // not come up.
    static Result<std::unique_ptr<JackServer>> start(Seconds timeout = 10.0);

    // The same, but while JACK refuses another server ("Too many servers already active": the
    // machine-wide limit, reached by other tests at the moment) it waits and tries again, at most
    // `patience` seconds in all.
    static Result<std::unique_ptr<JackServer>> startWhenASlotIsFree(Seconds patience = 120.0);
    static bool refusedForTooManyServers(const Error& error);

    // Ends the server by its PID: SIGTERM, then SIGKILL if it has not gone within a few seconds.
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    // Where the server's own output goes, for diagnosing a failed test.
    const std::string& logPath() const { return logPath_; }

    // Sets JACK_DEFAULT_SERVER to this server for the rest of the process (tests run one per process).
    void makeDefault() const;

    // A server name no other test uses: prefix, process id, a counter and the time.
    static std::string uniqueName(std::string_view prefix = "krv-test");

    // True when a client can open a connection to the named server right now (never starts one).
    static bool acceptsClients(const std::string& serverName);

    // Held while one server starts or ends, by every test process that runs jackd: servers starting
    // at the same moment sometimes die silently (they share one registry in /dev/shm), and an ending
    // server removes the metadata store that a starting one may be making. Waits at most `timeout`
    // for the turn (then goes ahead), clears the registry entries of dead servers and a broken
    // metadata store. The thread that holds it may take it again. Released when the process ends,
    // whatever way it ends.
    class StartTurn {
    public:
        explicit StartTurn(Seconds timeout);
        ~StartTurn();
        StartTurn(const StartTurn&) = delete;
        StartTurn& operator=(const StartTurn&) = delete;

    private:
        int fd_ = -1;
    };

    // Error codes of start.
    static constexpr int spawnFailed = 1;
    static constexpr int exitedEarly = 2;
    static constexpr int notReady = 3;

private:
    static Result<std::unique_ptr<JackServer>> startOnce(Seconds timeout);
    JackServer(std::string name, pid_t pid, std::string logPath)
        : name_(std::move(name)), pid_(pid), logPath_(std::move(logPath)) {}

    std::string name_;
    pid_t pid_;
    std::string logPath_;
};

}  // namespace krv
