#include "net/UDPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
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
// How many queued peer datagrams one turn of the receive loop takes in before it looks at the
// socket again, so a busy peer and a UDP phone take turns.
constexpr int peerTurn = 8;

void sendTo(int fd, std::span<const std::uint8_t> bytes, const void* address, std::uint32_t length) {
    // Send errors are ignored: the phone repeats its hello and feedback is resent periodically.
    [[maybe_unused]] auto sent = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                          static_cast<const sockaddr*>(address), length);
}

}  // namespace

// The sequence moves to odd before and to even after the fields change. Each field is stored with
// release and loaded with acquire, so a reader that sees any new field also sees the odd sequence
// on its second look and drops what it read.
void OwnerRoute::publish(const Client* owner, TimeStamp oldestSeen) {
    const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    std::uint32_t length = 0;
    if (owner && owner->len > 0 && owner->len <= maxAddress) {
        Address words{};
        std::memcpy(words.data(), owner->addr.data(), owner->len);
        for (std::size_t i = 0; i < words.size(); ++i) address_[i].store(words[i], std::memory_order_release);
        length = owner->len;
    }
    length_.store(length, std::memory_order_release);
    oldestSeen_.store(oldestSeen, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

std::uint32_t OwnerRoute::read(TimeStamp now, Address& to) const {
    const std::uint32_t sequence = sequence_.load(std::memory_order_acquire);
    if (sequence & 1) return 0;
    static_assert(std::tuple_size_v<Address> == 4);
    to = {address_[0].load(std::memory_order_acquire), address_[1].load(std::memory_order_acquire),
          address_[2].load(std::memory_order_acquire), address_[3].load(std::memory_order_acquire)};
    const std::uint32_t length = length_.load(std::memory_order_acquire);
    const TimeStamp oldestSeen = oldestSeen_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != sequence) return 0;
    // The same test as noneStale, so the route holds exactly while a prune would drop nothing.
    if (!(now - oldestSeen < livenessWindow)) return 0;
    return length;
}

UDPServer::UDPServer(std::uint16_t port, std::shared_ptr<const Clock> clock)
    : port_(port), clock_(std::move(clock)), shutdown_(std::make_shared<Shutdown>()) {
    peerWake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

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
    if (peerWake_ >= 0) ::close(peerWake_);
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
    // Room for a burst, so a flood from others does not make the kernel drop the owner's datagrams
    // before the receive thread gets to them (the kernel caps it at its own maximum; failure is harmless).
    int receiveRoom = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveRoom, sizeof receiveRoom);
    running_.store(true);
    auto callback = std::make_shared<const DatagramCallback>(onDatagram);
    receiver_ = std::thread([this, shutdown = shutdown_, callback] {
        // Named so per-thread CPU figures tell it from the main loop.
        pthread_setname_np(pthread_self(), "krv-udp-receive");
        receiveLoop(shutdown, callback);
    });
    return {};
}

// Buffers for one recvmmsg call, allocated once per receive thread.
struct UDPServer::Batch {
    std::vector<std::uint8_t> buffers = std::vector<std::uint8_t>(receiveBatch * receiveBufferSize);
    std::array<sockaddr_storage, receiveBatch> from{};
    std::array<iovec, receiveBatch> pieces{};
    std::array<mmsghdr, receiveBatch> headers{};

    int receive(int fd) {
        for (std::size_t i = 0; i < receiveBatch; ++i) {
            pieces[i] = {buffers.data() + i * receiveBufferSize, receiveBufferSize};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &from[i];
            headers[i].msg_hdr.msg_namelen = sizeof from[i];
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        return ::recvmmsg(fd, headers.data(), receiveBatch, MSG_DONTWAIT, nullptr);
    }
    std::span<const std::uint8_t> bytes(std::size_t i) const {
        return {buffers.data() + i * receiveBufferSize, headers[i].msg_len};
    }
};

void UDPServer::receiveLoop(const std::shared_ptr<Shutdown>& shutdown,
                            const std::shared_ptr<const DatagramCallback>& callback) {
    auto batch = std::make_unique<Batch>();
    // Every pass checks the shared stop flag before touching this object: onDatagram may have
    // destroyed it.
    bool peersWaiting = false;
    while (!shutdown->stop.load()) {
        pollfd fds[3] = {{fd_.load(), POLLIN, 0}, {shutdown->wake, POLLIN, 0}, {peerWake_, POLLIN, 0}};
        // Without wake-up descriptors (none could be made) the loop looks at the stop flag now and then.
        const int wait = shutdown->wake >= 0 && peerWake_ >= 0 ? -1 : stopCheckMillis;
        int ready = ::poll(fds, 3, peersWaiting ? 0 : wait);
        if (shutdown->stop.load() || !running_.load()) return;
        if (ready < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(receiveErrorPause);
            continue;
        }
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(peerWake_, &count, sizeof count);
        }
        if (!takeInPeers(shutdown, *callback, peersWaiting)) return;
        if (fds[0].revents == 0) continue;
        const int got = batch->receive(fd_.load());
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::this_thread::sleep_for(receiveErrorPause);
            continue;
        }
        // The owner's datagrams first: under a flood of others its commands and hellos wait for
        // no one. The rest follow in arrival order.
        std::array<bool, receiveBatch> done{};
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < got; ++i) {
                if (done[i]) continue;
                const auto& header = batch->headers[i].msg_hdr;
                if (pass == 0) {
                    const auto key = ClientKey::fromSocketAddress(header.msg_name, header.msg_namelen);
                    if (!ownerSeen_ || !key || *key != *ownerSeen_) continue;
                }
                done[i] = true;
                if (!handleOne(batch->bytes(i), header.msg_name, header.msg_namelen, shutdown, *callback)) return;
            }
        }
    }
}

bool UDPServer::handleOne(std::span<const std::uint8_t> bytes, const void* from, std::uint32_t fromLen,
                          const std::shared_ptr<Shutdown>& shutdown, const DatagramCallback& callback) {
    if (bytes.empty()) return true;
    auto key = ClientKey::fromSocketAddress(from, fromLen);
    if (!key) return true;
    Sender sender;
    sender.key = *key;
    std::memcpy(sender.addr.data(), from, std::min<std::size_t>(fromLen, sender.addr.size()));
    sender.len = fromLen;
    return takeIn(bytes, sender, shutdown, callback);
}

bool UDPServer::takeIn(std::span<const std::uint8_t> bytes, const Sender& sender,
                       const std::shared_ptr<Shutdown>& shutdown, const DatagramCallback& callback) {
    const TimeStamp stamp = monotonicNow();
    OwnershipStep step;
    bool confirmed = false;
    {
        std::lock_guard lock(clientLock);
        step = admitDatagram(registry_, bytes, sender, stamp);
        // The owner's own datagrams change nothing the route depends on, mostly. owner_ is looked at
        // only when no record came or went: otherwise it may point at a record just erased.
        const bool moved = registry_.generation != routeGeneration_ || registry_.oldestSeen != routeOldestSeen_;
        if (moved || (owner_ && owner_->limits.confirmed) != routeConfirmed_) {
            refreshOwnerLocked();
            ownerSeen_ = registry_.ownerKey;
        }
        if (delivers(step)) confirmed = owner_ && owner_->limits.confirmed;
    }
    if (step == OwnershipStep::overBudget) return true;
    if (!delivers(step)) {
        send(busyReply, sender.key);
        return true;
    }
    if (callback) callback(bytes, Delivery{sender.key, confirmed});
    return !shutdown->stop.load();
}

void UDPServer::send(std::span<const std::uint8_t> bytes, const ClientKey& key) {
    int fd = fd_.load();
    if (fd < 0) return;
    // Only the address is copied out, and the socket call made outside the lock.
    sockaddr_storage to;
    socklen_t toLen = 0;
    {
        std::lock_guard lock(clientLock);
        auto found = registry_.clients.find(key);
        if (found == registry_.clients.end()) return;
        if (!spendSend(registry_, found->second, bytes.size(), monotonicNow())) return;
        toLen = std::min<socklen_t>(found->second.len, sizeof to);
        std::memcpy(&to, found->second.addr.data(), toLen);
    }
    deliverTo(fd, bytes, key, &to, toLen);
}

void UDPServer::broadcast(std::span<const std::uint8_t> bytes) { broadcast(bytes, monotonicNow()); }

void UDPServer::broadcast(std::span<const std::uint8_t> bytes, TimeStamp now) {
    int fd = fd_.load();
    if (fd < 0) return;
    // The meter stream broadcasts 60 times a second: while nothing can be stale the route has the
    // owner's address and neither the lock nor a prune is needed.
    OwnerRoute::Address routed;
    if (std::uint32_t length = route_.read(now, routed)) {
        sendTo(fd, bytes, routed.data(), length);
        return;
    }
    broadcastLocked(fd, bytes, now);
}

void UDPServer::broadcastLocked(int fd, std::span<const std::uint8_t> bytes, TimeStamp now) {
    sockaddr_storage to;
    socklen_t toLen = 0;
    ClientKey ownerKey;
    {
        std::lock_guard lock(clientLock);
        pruneStale(registry_, now);
        if (!ownerLiveLocked(now)) return;
        refreshOwnerLocked();  // the prune moved the registry's bound
        if (!spendSend(registry_, *owner_, bytes.size(), now, SendRoute::broadcast)) return;
        toLen = std::min<socklen_t>(owner_->len, sizeof to);
        std::memcpy(&to, owner_->addr.data(), toLen);
        ownerKey = *registry_.ownerKey;
    }
    deliverTo(fd, bytes, ownerKey, &to, toLen);
}

std::vector<std::string> UDPServer::connectedIPs() const {
    std::lock_guard lock(clientLock);
    return aliveIPs(registry_, monotonicNow());
}

std::optional<std::string> UDPServer::ownerIP() {
    std::lock_guard lock(clientLock);
    if (!ownerLiveLocked(monotonicNow())) return std::nullopt;
    return registry_.ownerKey->hostText();
}

bool UDPServer::grantFirstScreen(const ClientKey& key) {
    std::lock_guard lock(clientLock);
    return krv::grantFirstScreen(registry_, key, monotonicNow());
}

std::optional<ClientKey> UDPServer::liveOwnerKey() {
    std::lock_guard lock(clientLock);
    ownerLiveLocked(monotonicNow());
    return registry_.ownerKey;
}

bool UDPServer::ownerLiveLocked(TimeStamp now) {
    if (ownerLive(registry_, now)) return true;
    refreshOwnerLocked();
    return false;
}

void UDPServer::refreshOwnerLocked() {
    owner_ = nullptr;
    if (registry_.ownerKey) {
        auto found = registry_.clients.find(*registry_.ownerKey);
        if (found != registry_.clients.end()) owner_ = &found->second;
    }
    // Only a confirmed owner is routed around the lock: what goes to an unconfirmed one is counted.
    routeConfirmed_ = owner_ && owner_->limits.confirmed;
    routeGeneration_ = registry_.generation;
    routeOldestSeen_ = registry_.oldestSeen;
    route_.publish(routeConfirmed_ ? owner_ : nullptr, registry_.oldestSeen);
}

void UDPServer::deliverTo(int fd, std::span<const std::uint8_t> bytes, const ClientKey& key, const void* address,
                          std::uint32_t length) {
    if (key.transport == Transport::udp) {
        sendTo(fd, bytes, address, length);
        return;
    }
    std::shared_ptr<const PeerSink> sink;
    {
        std::lock_guard lock(peerLock);
        auto found = peers_.find(key);
        if (found != peers_.end()) sink = found->second.sink;
    }
    if (sink && *sink) (*sink)(bytes);
}

bool UDPServer::attachPeer(const ClientKey& key, PeerSink sink) {
    if (!running_.load() || peerWake_ < 0 || key.transport == Transport::udp) return false;
    std::lock_guard lock(peerLock);
    return peers_.emplace(key, Peer{std::make_shared<const PeerSink>(std::move(sink)), 0}).second;
}

bool UDPServer::receiveFromPeer(const ClientKey& key, std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    if (bytes.size() > receiveBufferSize) bytes.resize(receiveBufferSize);  // as the socket would cut it
    {
        std::lock_guard lock(peerLock);
        auto found = peers_.find(key);
        if (found == peers_.end() || found->second.waiting >= peerInboxLimit) return false;
        ++found->second.waiting;
        peerInbox_.push_back({key, std::move(bytes)});
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(peerWake_, &one, sizeof one);
    return true;
}

void UDPServer::detachPeer(const ClientKey& key) {
    std::lock_guard lock(peerLock);
    peers_.erase(key);
    std::erase_if(peerInbox_, [&](const PeerDatagram& queued) { return queued.key == key; });
}

bool UDPServer::takeInPeers(const std::shared_ptr<Shutdown>& shutdown, const DatagramCallback& callback,
                            bool& more) {
    more = false;
    for (int turn = 0; turn < peerTurn; ++turn) {
        PeerDatagram next;
        {
            std::lock_guard lock(peerLock);
            if (peerInbox_.empty()) return true;
            next = std::move(peerInbox_.front());
            peerInbox_.pop_front();
            auto found = peers_.find(next.key);
            if (found == peers_.end()) continue;
            --found->second.waiting;
        }
        // A peer has no socket address: the registry record keeps none and replies go by key.
        Sender sender;
        sender.key = next.key;
        if (!takeIn(next.bytes, sender, shutdown, callback)) return false;
    }
    std::lock_guard lock(peerLock);
    more = !peerInbox_.empty();
    return true;
}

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
