// A phone stand-in on loopback: one UDP socket that sends to the server and reads its replies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace krv::test {

// Chooses the socket's address family and, with it, which loopback address is used for both
// binding and sending.
enum class Family { ipv4, ipv6 };

// Owns one unconnected UDP socket for its whole life. Setup and send errors throw
// std::runtime_error, so a test stops there instead of waiting for a reply that cannot come.
class LoopbackPhone {
public:
    explicit LoopbackPhone(std::uint16_t serverPort, Family family = Family::ipv4)
        : family_(family), serverPort_(serverPort) {
        fd_ = ::socket(family == Family::ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        if (family == Family::ipv4) {
            // The zeroed port lets the kernel pick a free one. Binding here rather than at the
            // first send means port() is already valid on a new phone.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
        } else {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            local.sin6_addr = in6addr_loopback;
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
        }
    }
    ~LoopbackPhone() { ::close(fd_); }
    // A copy would share the descriptor, and both destructors would close it.
    LoopbackPhone(const LoopbackPhone&) = delete;
    LoopbackPhone& operator=(const LoopbackPhone&) = delete;

    // The destination is built on each call because the socket is never connected. A short or
    // failed send throws.
    void send(std::span<const std::uint8_t> bytes) const {
        ssize_t sent;
        if (family_ == Family::ipv4) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(serverPort_);
            sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(serverPort_);
            sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        if (sent != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("sendto");
    }
    // Lets a test write send({1, 0}). The temporary vector lives until the inner send returns, so
    // the span stays valid.
    void send(std::initializer_list<std::uint8_t> bytes) const { send(std::vector<std::uint8_t>(bytes)); }

    // The next datagram from anyone, or none once the deadline has passed.
    std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const {
        // The socket is blocking, so poll is what enforces the deadline.
        pollfd p{fd_, POLLIN, 0};
        // Zero means timeout and a negative value means an error; both come back as none. An empty
        // datagram is different: it returns an empty vector.
        if (::poll(&p, 1, static_cast<int>(deadline.count())) <= 0) return std::nullopt;
        // Larger than any UDP payload over IPv4 or IPv6 without jumbograms, so nothing is cut off.
        std::vector<std::uint8_t> buffer(65536);
        ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(got));
        return buffer;
    }

    // The kernel-chosen local port in host byte order. sockaddr_storage has room for either
    // family, and the family the kernel fills in decides which layout to read.
    std::uint16_t port() const {
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    }

    // The host text the dual-stack server sees for this socket.
    std::string ip() const { return family_ == Family::ipv4 ? "::ffff:127.0.0.1" : "::1"; }

private:
    Family family_;
    std::uint16_t serverPort_;
    int fd_ = -1;
};

}  // namespace krv::test
