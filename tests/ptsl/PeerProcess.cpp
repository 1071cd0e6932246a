/*
 * Starts an HTTP/2 server as a child process and hands it back only once its port is known. A
 * script reports the port on its output, while nghttpd is given one and polled until it accepts.
 * Either factory returns null with the reason in why. Reading a line takes it from the child, so
 * saw and lines both keep what they read in seen_.
 */
#include "PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#ifndef KRV_PEERS_DIR
#error "KRV_PEERS_DIR names the folder of the peer scripts"
#endif

namespace krv::test {

namespace {
using namespace std::chrono_literals;
// Debian's own interpreter: the packages python3-h2 and python3-grpcio install for it.
constexpr const char* python = "/usr/bin/python3";
}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::script(const std::string& name, const std::string& scenario,
                                                 std::string& why, std::uint16_t port) {
    // The constructor is private, so make_unique cannot reach it. An early return destroys this
    // object, possibly before it has a child.
    std::unique_ptr<PeerProcess> peer(new PeerProcess);
    std::vector<std::string> argv = {python, std::string(KRV_PEERS_DIR) + "/" + name, scenario};
    if (port != 0) argv.push_back(std::to_string(port));
    peer->child_ = ChildProcess::spawn({argv, {}, {}, false}, why);
    if (!peer->child_) return nullptr;
    // Lines before the port are dropped and never reach seen_. The 30 s start afresh for each
    // line.
    for (;;) {
        auto line = peer->child_->readLine(ChildProcess::Stream::out, 30s);  // python starts slowly on a busy machine
        if (!line) {
            why = name + " " + scenario + " never said its port";
            return nullptr;
        }
        // A prefix test: "PORT 31416" leaves "31416" after the five characters.
        if (line->rfind("PORT ", 0) == 0) {
            peer->port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
            return peer;
        }
    }
}

std::unique_ptr<PeerProcess> PeerProcess::nghttpd(const std::string& docroot, const std::vector<std::string>& options,
                                                  std::string& why) {
    std::unique_ptr<PeerProcess> peer(new PeerProcess);
    peer->port_ = freeTcpPort();
    std::vector<std::string> argv = {"/usr/sbin/nghttpd", "--no-tls", "-a", "127.0.0.1", "-d", docroot};
    if (::access(argv[0].c_str(), X_OK) != 0) argv[0] = "/usr/bin/nghttpd";
    // Options must come before the port, which nghttpd takes as a positional argument.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(std::to_string(peer->port_));
    peer->child_ = ChildProcess::spawn({argv, {}, {}, false}, why);
    if (!peer->child_) return nullptr;
    // A successful spawn does not yet mean the server is listening.
    if (!waitListening(peer->port_, 5s)) {
        why = "nghttpd did not listen";
        return nullptr;
    }
    return peer;
}

PeerProcess::~PeerProcess() {
    if (child_) child_->stop();
}

bool PeerProcess::saw(const std::string& text, std::chrono::milliseconds deadline) {
    // Lines read by earlier calls count too, so tests may ask in any order; the whole line must
    // match.
    if (std::find(seen_.begin(), seen_.end(), text) != seen_.end()) return true;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        auto line = child_->readLine(ChildProcess::Stream::out,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         end - std::chrono::steady_clock::now()));
        if (!line) return false;
        seen_.push_back(*line);
        if (*line == text) return true;
    }
    return false;
}

// The wait restarts with each line, so this returns after a silence of settle, with the lines read
// earlier included.
std::vector<std::string> PeerProcess::lines(std::chrono::milliseconds settle) {
    while (auto line = child_->readLine(ChildProcess::Stream::out, settle)) seen_.push_back(*line);
    return seen_;
}

bool waitListening(std::uint16_t port, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        // Each attempt takes a new socket, as one whose connect failed cannot portably be reused.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace krv::test
