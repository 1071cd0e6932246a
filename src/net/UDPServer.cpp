#include "net/UDPServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace krv {

// What the receive thread shares with the server: the stop flag and the wake-up descriptor.
// The thread holds its own reference, so it can see the stop flag even when the server was
// destroyed from inside onDatagram on the receive thread itself.
struct UDPServer::Shutdown {
    std::atomic<bool> stop{false};
    int wake = -1;
    Shutdown() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Shutdown() {
        if (wake >= 0) ::close(wake);
    }
    void signal() {
        stop.store(true);
        std::uint64_t one = 1;
        if (wake >= 0) [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
};

namespace {

constexpr auto receiveErrorPause = std::chrono::milliseconds(1);
constexpr int stopCheckMillis = 100;

struct SenderText {
    std::string host;
    std::string port;
};

std::optional<SenderText> numericText(const sockaddr_storage& addr, socklen_t len) {
    char host[1025];
    char service[32];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return std::nullopt;
    }
    return SenderText{host, service};
}

}  // namespace

UDPServer::UDPServer(std::uint16_t port, std::shared_ptr<const Clock> clock)
    : port_(port), clock_(std::move(clock)), shutdown_(std::make_shared<Shutdown>()) {}

UDPServer::~UDPServer() {
    running_.store(false);
    shutdown_->signal();
    if (receiver_.joinable()) {
        // Destroyed from onDatagram: the thread cannot join itself; it leaves on the stop flag
        // without touching this object again.
        if (receiver_.get_id() == std::this_thread::get_id()) {
            receiver_.detach();
        } else {
            receiver_.join();
        }
    }
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

Error UDPServer::err(const char* what) {
    int code = errno;
    return Error{"UDPServer", code, std::string(what) + ": " + std::strerror(code)};
}

Status UDPServer::start() {
    if (fd_.load() >= 0) return Error{"UDPServer", EALREADY, std::string("socket: ") + std::strerror(EALREADY)};
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err("socket");
    fd_.store(fd);
    int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
#ifndef __linux__
    // On Linux this option lets a second process bind the same UDP port and quietly take the
    // phone's datagrams; there a port in use must fail the bind instead.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return err("bind");
    running_.store(true);
    receiver_ = std::thread([this, shutdown = shutdown_] { receiveLoop(shutdown); });
    return {};
}

void UDPServer::receiveLoop(const std::shared_ptr<Shutdown>& shutdown) {
    std::vector<std::uint8_t> buffer(receiveBufferSize);
    // Every pass checks the shared stop flag before touching this object: onDatagram may have
    // destroyed it.
    while (!shutdown->stop.load()) {
        pollfd fds[2] = {{fd_.load(), POLLIN, 0}, {shutdown->wake, POLLIN, 0}};
        // Without a wake-up descriptor (none could be made) the loop looks at the stop flag now and then.
        int ready = ::poll(fds, 2, shutdown->wake >= 0 ? -1 : stopCheckMillis);
        if (shutdown->stop.load() || !running_.load()) return;
        if (ready < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(receiveErrorPause);
            continue;
        }
        if (fds[0].revents != 0) receiveOne(buffer.data());
    }
}

void UDPServer::receiveOne(std::uint8_t* buffer) {
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = ::recvfrom(fd_.load(), buffer, receiveBufferSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &fromLen);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::this_thread::sleep_for(receiveErrorPause);
        return;
    }
    if (got == 0) return;
    auto text = numericText(from, fromLen);
    if (!text) return;
    Sender sender;
    sender.key = text->host + ":" + text->port;
    sender.ip = text->host;
    std::memcpy(sender.addr.data(), &from, std::min<std::size_t>(fromLen, sender.addr.size()));
    sender.len = fromLen;
    std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
    TimeStamp now = clock_->now();
    OwnershipStep step;
    {
        std::lock_guard lock(clientLock);
        step = admitDatagram(registry_, bytes, sender, now);
    }
    if (!delivers(step)) {
        send(busyReply, sender.key);
        return;
    }
    // Copy the callback: the handler may replace or clear it, or destroy the server.
    if (auto callback = onDatagram) callback(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), sender.key);
}

void UDPServer::sendTo(std::span<const std::uint8_t> bytes, const Client& client) const {
    int fd = fd_.load();
    if (fd < 0) return;
    // Send errors are ignored: the phone repeats its hello and feedback is resent periodically.
    [[maybe_unused]] auto sent = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                          reinterpret_cast<const sockaddr*>(client.addr.data()), client.len);
}

void UDPServer::send(std::span<const std::uint8_t> bytes, const std::string& key) {
    if (fd_.load() < 0) return;
    std::optional<Client> target;
    {
        std::lock_guard lock(clientLock);
        auto found = registry_.clients.find(key);
        if (found != registry_.clients.end()) target = found->second;
    }
    if (target) sendTo(bytes, *target);
}

void UDPServer::broadcast(std::span<const std::uint8_t> bytes) {
    int fd = fd_.load();
    if (fd < 0) return;
    // Only the address is copied out: the meter stream broadcasts 60 times a second.
    sockaddr_storage to{};
    socklen_t toLen = 0;
    {
        std::lock_guard lock(clientLock);
        TimeStamp now = clock_->now();
        pruneStale(registry_, now);
        if (!ownerLiveLocked(now)) return;
        const Client& owner = registry_.clients.at(*registry_.ownerKey);
        toLen = std::min<socklen_t>(owner.len, sizeof to);
        std::memcpy(&to, owner.addr.data(), toLen);
    }
    [[maybe_unused]] auto sent =
        ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), toLen);
}

std::vector<std::string> UDPServer::connectedIPs() const {
    std::lock_guard lock(clientLock);
    return aliveIPs(registry_, clock_->now());
}

std::optional<std::string> UDPServer::ownerIP() {
    std::lock_guard lock(clientLock);
    if (!ownerLiveLocked(clock_->now())) return std::nullopt;
    return registry_.clients.at(*registry_.ownerKey).ip;
}

std::optional<std::string> UDPServer::liveOwnerKey() {
    std::lock_guard lock(clientLock);
    ownerLiveLocked(clock_->now());
    return registry_.ownerKey;
}

bool UDPServer::ownerLiveLocked(TimeStamp now) { return ownerLive(registry_, now); }

std::uint16_t UDPServer::boundPort() const {
    int fd = fd_.load();
    if (fd < 0) return 0;
    sockaddr_in6 local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin6_port);
}

std::size_t UDPServer::clientCount() const {
    std::lock_guard lock(clientLock);
    return registry_.clients.size();
}

}  // namespace krv
