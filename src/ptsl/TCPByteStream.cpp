// The only file of the PTSL client that knows the socket API.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ptsl/ByteStream.h"

namespace krv {

namespace {

IoStatus classify(int errorNumber) {
    switch (errorNumber) {
    case ECONNREFUSED:
        return IoStatus::refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return IoStatus::unreachable;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return IoStatus::wouldBlock;
    case EINTR:
        return IoStatus::interrupted;
    default:
        return IoStatus::failed;
    }
}

IoResult failure(int errorNumber) { return {classify(errorNumber), 0, errorNumber}; }

class TCPByteStream final : public ByteStream {
public:
    ~TCPByteStream() override { close(); }

    IoResult connect(const std::string& host, std::uint16_t port, Seconds timeout) override {
        close();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {IoStatus::noSocket, 0, errno};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
            ::close(fd);
            return failure(EINVAL);
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            return failure(error);
        }
        configure(fd, timeout);
        fd_ = fd;
        return {};
    }

    IoResult send(ByteView bytes) override {
        // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 1) return failure(errno);
        return {IoStatus::done, static_cast<std::size_t>(sent), 0};
    }

    IoResult receive(std::span<std::uint8_t> into) override {
        const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
        if (got < 0) return failure(errno);
        return {IoStatus::done, static_cast<std::size_t>(got), 0};
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool isOpen() const override { return fd_ >= 0; }

private:
    // Option failures are ignored: the connection still works, only less well. A fraction of a
    // second is kept rather than cut, so a time-out below one second does not become "never".
    static void configure(int fd, Seconds timeout) {
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(timeout);
        limit.tv_usec = static_cast<suseconds_t>((timeout - static_cast<double>(limit.tv_sec)) * 1e6);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    int fd_ = -1;
};

}  // namespace

std::unique_ptr<ByteStream> makeTCPByteStream() { return std::make_unique<TCPByteStream>(); }

}  // namespace krv
