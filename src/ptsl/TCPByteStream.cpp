// The only file of the PTSL client that knows the socket API.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>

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
    // Where both names have the same value, a second label would be a duplicate case and not
    // compile.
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

// Milliseconds for poll, rounded up so a wait never ends just before its time.
int pollMillis(Seconds timeLeft) {
    // Zero makes poll check once and return; a negative number would make it wait forever.
    if (timeLeft <= 0) return 0;
    // 0.0004 s becomes 1 ms, not 0. The cap of one hour keeps the conversion within int.
    return static_cast<int>(std::min(std::ceil(timeLeft * 1000.0), 3.6e6));
}

class TCPByteStream final : public ByteStream {
public:
    TCPByteStream() : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TCPByteStream() override {
        close();
        if (cancelFd_ >= 0) ::close(cancelFd_);
    }

    // Replaces any earlier connection. fd_ is set only at the end, so after a failure isOpen() is
    // false.
    IoResult connect(const std::string& host, std::uint16_t port, Seconds timeLeft) override {
        close();
        if (cancelled_.load()) return {IoStatus::cancelled, 0, 0};
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return {IoStatus::noSocket, 0, errno};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // Takes numeric dotted addresses only; no name is looked up, so "localhost" fails with
        // EINVAL.
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
            ::close(fd);
            return failure(EINVAL);
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINPROGRESS) {
                // Saved first, because close may overwrite errno.
                const int error = errno;
                ::close(fd);
                return failure(error);
            }
            // The handshake goes on while we wait for writability; its result is the socket's error.
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeLeft);
            // The end is fixed once and the time left is recomputed on each pass, so signals that
            // interrupt the wait cannot extend it.
            IoResult waited;
            do {
                const std::chrono::duration<double> left = end - std::chrono::steady_clock::now();
                waited = wait(fd, POLLOUT, left.count());
            } while (waited.status == IoStatus::interrupted);
            if (waited.status != IoStatus::done) {
                ::close(fd);
                return waited;
            }
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            // A failed handshake makes the socket writable too, so readiness alone does not prove
            // a connection.
            if (error != 0) {
                ::close(fd);
                return failure(error);
            }
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a failure only costs latency
        fd_ = fd;
        return {};
    }

    IoResult send(ByteView bytes, Seconds timeLeft) override {
        for (;;) {
            if (cancelled_.load()) return {IoStatus::cancelled, 0, 0};
            // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the process.
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                justSent_ = true;
                sentAt_ = std::chrono::steady_clock::now();
                return {IoStatus::done, static_cast<std::size_t>(sent), 0};
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failure(errno);
            if (const IoResult waited = wait(fd_, POLLOUT, timeLeft); waited.status != IoStatus::done) return waited;
        }
    }

    IoResult receive(std::span<std::uint8_t> into, Seconds timeLeft) override {
        // Right after a send the answer cannot be there yet. A server that answered the last
        // request within spinLimit is read in a bounded busy loop first: falling asleep and being
        // woken costs about as much as such a server takes. Otherwise, and once the loop gives up,
        // poll; reading first in any other case, as the rest of an answer is usually waiting already.
        const bool afterSend = justSent_;
        justSent_ = false;
        if (afterSend && lastReplyWait_ <= spinLimit) {
            if (const std::optional<IoResult> got = spin(into, timeLeft)) return *got;
        }
        bool waitFirst = afterSend;
        for (;;) {
            if (cancelled_.load()) return {IoStatus::cancelled, 0, 0};
            if (waitFirst) {
                if (const IoResult waited = wait(fd_, POLLIN, timeLeft); waited.status != IoStatus::done) return waited;
            }
            waitFirst = true;
            const ssize_t got = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
            if (got >= 0) {
                if (afterSend) lastReplyWait_ = std::chrono::steady_clock::now() - sentAt_;
                return {IoStatus::done, static_cast<std::size_t>(got), 0};
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) return failure(errno);
        }
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Forgetting the number makes a second close harmless; the system may have given it to
        // another file by then.
        fd_ = -1;
    }

    bool isOpen() const override { return fd_ >= 0; }

    // The flag is set before the write, so a thread woken by cancelFd_ already finds it true. The
    // eventfd is never read back, so it stays readable and ends later polls at once too.
    void cancel() override {
        cancelled_.store(true);
        const std::uint64_t one = 1;
        if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
    }

private:
    // How long a receive right after a send may busy-wait: a little more than a local server's
    // answer to a small request takes; a slower server is not spun for at all.
    static constexpr std::chrono::microseconds spinLimit{200};

    // Reads without sleeping until bytes come, the peer fails or closes, spinLimit or the time
    // given is used up (nothing: sleep instead), or the stream is cancelled.
    std::optional<IoResult> spin(std::span<std::uint8_t> into, Seconds timeLeft) {
        const std::chrono::duration<double> left(std::max(timeLeft, Seconds{0}));
        const auto end = std::min(sentAt_ + spinLimit, std::chrono::steady_clock::now() +
                                                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
        for (;;) {
            if (cancelled_.load()) return IoResult{IoStatus::cancelled, 0, 0};
            const ssize_t got = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
            const auto now = std::chrono::steady_clock::now();
            if (got >= 0) {
                lastReplyWait_ = now - sentAt_;
                return IoResult{IoStatus::done, static_cast<std::size_t>(got), 0};
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return failure(errno);
            if (now >= end) return std::nullopt;
            ::sched_yield();  // under load, the server may be waiting for this very CPU
        }
    }

    // Waits until fd is ready for `events`, the time runs out, or the stream is cancelled.
    IoResult wait(int fd, short events, Seconds timeLeft) const {
        if (cancelled_.load()) return {IoStatus::cancelled, 0, 0};
        // Without an eventfd only the first entry is polled; the second keeps its zero revents, so
        // the check below stays valid.
        pollfd fds[2] = {{fd, events, 0}, {cancelFd_, POLLIN, 0}};
        const int ready = ::poll(fds, cancelFd_ >= 0 ? 2 : 1, pollMillis(timeLeft));
        if (ready < 0) return failure(errno);
        // Tested before readiness, so cancelling wins even when the socket became ready in the
        // same poll.
        if (cancelled_.load() || (fds[1].revents & POLLIN) != 0) return {IoStatus::cancelled, 0, 0};
        if (ready == 0) return {IoStatus::wouldBlock, 0, ETIMEDOUT};
        // Also reached on a socket error or hang-up, which the caller's next socket call or
        // SO_ERROR check then reports.
        return {};
    }

    int fd_ = -1;
    bool justSent_ = false;
    std::chrono::steady_clock::time_point sentAt_;
    // From the last send to the first bytes of its answer: whether the next answer is spun for.
    std::chrono::steady_clock::duration lastReplyWait_ = std::chrono::steady_clock::duration::max();
    const int cancelFd_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<ByteStream> makeTCPByteStream() { return std::make_unique<TCPByteStream>(); }

}  // namespace krv
