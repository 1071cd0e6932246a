/*
 * Helpers for tests that talk to child processes: picking loopback ports, spotting sanitizer
 * reports in output lines, and a one-shot line protocol over a Unix socket. They share no state,
 * and each call opens and closes its own socket.
 */
#include "support/ProcessPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace krv::test {

namespace {
// Binds to port 0, so the kernel picks a free port, and reads the choice back with getsockname.
// The socket is closed before returning, so the port is not reserved and the caller should bind it
// soon. The type matters because UDP and TCP ports are separate spaces.
std::uint16_t freeLoopbackPort(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}
}  // namespace

std::uint16_t freeUdpPort() { return freeLoopbackPort(SOCK_DGRAM); }

std::uint16_t freeTcpPort() { return freeLoopbackPort(SOCK_STREAM); }

bool isSanitizerReport(const std::string& line) {
    for (const char* marker : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "runtime error:"}) {
        if (line.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> controlOnce(const std::string& socketPath, const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Limits each recv, not the reply as a whole.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a peer that has already closed into an error here instead of a SIGPIPE
    // that would end the test process.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string reply;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
    ::close(fd);
    return reply;
}

}  // namespace krv::test
