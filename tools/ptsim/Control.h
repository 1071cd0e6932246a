// The control channel: text commands, one a line, that act "in Pro Tools" (move a fader, rename a
// track, start the transport, stop pinging ...) and report state. Read from stdin and, optionally,
// from a Unix stream socket. Every command gets one reply line: "ok", "ok <json>" or "error <message>".
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace krv::ptsim {

class Simulator;

// Executes one command line and returns its reply line (without the newline).
std::string executeControl(Simulator& sim, const std::string& line);

class ControlServer {
public:
    explicit ControlServer(Simulator& sim) : sim_(sim) {}
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    void startStdin();
    bool startSocket(const std::string& path, std::string& error);
    void stop();

private:
    void stdinLoop();
    void socketLoop();
    void serveConnection(int fd);

    Simulator& sim_;
    std::string socketPath_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread stdinThread_;
    std::thread socketThread_;
    std::vector<std::thread> connections_;
};

}  // namespace krv::ptsim
