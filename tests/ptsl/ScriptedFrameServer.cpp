/*
 * Plays the server side of one connection over a loopback socket, on a thread of its own. The
 * constructor binds and listens before it starts that thread, so a client may connect once it
 * returns. The thread accepts one client, gathers its bytes, checks the preface, records the
 * frames and answers each ended request with the next scripted response. It writes its records
 * without a lock, so read them after finish has joined it.
 */
#include "ScriptedFrameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace krv::test {

namespace {

using std::chrono::steady_clock;

// Every wait of the peer ends by this much, so a broken client fails a test instead of hanging it.
constexpr auto peerDeadline = std::chrono::seconds(10);

// Polls for the time left until a fixed deadline, so repeated calls share one limit. Less than a
// whole millisecond left counts as expired.
bool waitReadable(int fd, steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

void writeAll(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace

ScriptedFrameServer::ScriptedFrameServer(std::vector<Bytes> responses, AfterLast afterLast)
    : responses_(std::move(responses)), afterLast_(afterLast) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    // Port 0 in the zeroed address let the kernel choose a free port; this reads it back.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

// Shutting down the listener wakes a thread still waiting for a client, so the join need not last
// until the deadline.
ScriptedFrameServer::~ScriptedFrameServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::vector<Frame> ScriptedFrameServer::finish() {
    if (thread_.joinable()) thread_.join();
    return received_;
}

void ScriptedFrameServer::run() {
    const auto deadline = steady_clock::now() + peerDeadline;
    if (!waitReadable(listener_, deadline)) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    serve(fd);
    ::close(fd);
}

bool ScriptedFrameServer::serve(int fd) {
    const auto deadline = steady_clock::now() + peerDeadline;
    Bytes in;
    std::size_t responded = 0;
    std::uint8_t chunk[4096];
    while (waitReadable(fd, deadline)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
        in.insert(in.end(), chunk, chunk + n);
        if (!prefaceSeen_) {
            if (in.size() < clientPreface.size()) continue;
            prefaceSeen_ = std::equal(clientPreface.begin(), clientPreface.end(), in.begin());
            if (!prefaceSeen_) return false;
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(clientPreface.size()));
        }
        std::vector<Frame> frames = splitFrames(in);
        std::size_t used = 0;
        for (Frame& frame : frames) {
            // Sum the size before the move below empties the payload. The 9 is the frame header,
            // so a 5-byte payload uses 14 bytes. Bytes of an unfinished frame stay in the buffer
            // for the next recv.
            used += 9 + frame.payload.size();
            const bool requestEnds = frame.type == 0 && (frame.flags & 0x1) != 0;
            received_.push_back(std::move(frame));
            if (!requestEnds || responded >= responses_.size()) continue;
            writeAll(fd, responses_[responded++]);
            if (responded == responses_.size() && afterLast_ == AfterLast::close) return true;
        }
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return false;
}

}  // namespace krv::test
