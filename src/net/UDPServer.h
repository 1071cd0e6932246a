// The phone link's UDP socket: receive thread, client registry and the one owner.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/ClientRegistry.h"
#include "runtime/Clock.h"
#include "runtime/Result.h"

namespace krv {

// The live owner's address, for sending without clientLock: written under clientLock after every
// change to the registry, read by anyone. A read that overlaps a write sees the sequence move and
// reports nothing, so the caller takes the lock instead; every field is atomic, so nothing tears.
class OwnerRoute {
public:
    // Longer addresses are never routed here; the dual-stack socket reports a sockaddr_in6 (28 bytes).
    static constexpr std::size_t maxAddress = 32;
    using Address = std::array<std::uint64_t, maxAddress / 8>;

    // Caller holds the registry's lock. `owner` is the owner's record (null when none) and
    // `oldestSeen` the registry's bound on the oldest record.
    void publish(const Client* owner, TimeStamp oldestSeen);
    // The owner's address length, with the address in `to`, when no record can be stale at `now`:
    // then the owner is alive and a prune would drop nothing. 0 when the caller must look at the registry.
    std::uint32_t read(TimeStamp now, Address& to) const;

private:
    std::atomic<std::uint32_t> sequence_{0};  // odd while a write is under way
    std::array<std::atomic<std::uint64_t>, maxAddress / 8> address_{};
    std::atomic<std::uint32_t> length_{0};    // 0: no route
    std::atomic<TimeStamp> oldestSeen_{distantPast};
};

// Who sent a delivered datagram: its key, and whether it has shown it is a live phone (see the
// limits in ClientRegistry.h); the receiver answers an unconfirmed sender sparingly.
struct Delivery {
    ClientKey from;
    bool confirmed = false;
};

class UDPServer {
public:
    // Largest datagram taken in; longer ones arrive cut to this size.
    static constexpr std::size_t receiveBufferSize = 2048;
    // Datagrams taken from the socket in one call; the owner's among them are handled first.
    static constexpr std::size_t receiveBatch = 32;

    using DatagramCallback = std::function<void(std::span<const std::uint8_t> bytes, const Delivery& delivery)>;

    // No socket yet. Port 0 binds an ephemeral port (see boundPort).
    explicit UDPServer(std::uint16_t port, std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    // Stops and joins the receive thread and closes the socket. Safe to reach from onDatagram too.
    ~UDPServer();
    UDPServer(const UDPServer&) = delete;
    UDPServer& operator=(const UDPServer&) = delete;

    // Set before start (start takes a copy). Called on the receive thread, outside clientLock, for
    // every datagram that passes the ownership rule, with exactly the received bytes and the sender.
    DatagramCallback onDatagram;

    // Creates and binds the IPv6 dual-stack socket and starts the receive thread. Errors have the
    // domain "UDPServer", the system error number and "{call}: {system text}". Call once.
    Status start();

    // One datagram to the registered client under `key`, alive or not; nothing when unknown or
    // when the limits hold it back.
    void send(std::span<const std::uint8_t> bytes, const ClientKey& key);
    // Lets an unconfirmed client receive one first screen now (see grantFirstScreen in
    // ClientRegistry.h); true for a confirmed one.
    bool grantFirstScreen(const ClientKey& key);
    // Drops every record that is not alive, then sends to the owner if it is alive.
    void broadcast(std::span<const std::uint8_t> bytes);
    // The same at `now`, a reading of the clock's absoluteTime the caller already has.
    void broadcast(std::span<const std::uint8_t> bytes, TimeStamp now);
    // The host text of every alive client, sorted, duplicates kept.
    std::vector<std::string> connectedIPs() const;
    // The alive owner's host text; clears a stale owner.
    std::optional<std::string> ownerIP();
    // The alive owner's key; clears a stale owner. The driver compares it to notice a change of phone.
    std::optional<ClientKey> liveOwnerKey();

    // A phone reached over another transport (a browser's WebSocket, keys of Transport::webSocket).
    // It joins this registry and obeys the same rules as a UDP sender; its datagrams are taken in
    // on the receive thread between the socket's, and what the server sends to its key goes to
    // `sink`, which must not block (it is called from the main thread and workers).
    using PeerSink = std::function<void(std::span<const std::uint8_t>)>;
    // Datagrams a peer may have waiting; more are dropped, so one peer cannot crowd out the socket.
    static constexpr std::size_t peerInboxLimit = 64;
    // Registers a peer. False before start, or when the key is not a WebSocket's or already taken.
    bool attachPeer(const ClientKey& key, PeerSink sink);
    // Queues one datagram from the peer; false when it was dropped (unknown peer or inbox full).
    bool receiveFromPeer(const ClientKey& key, std::vector<std::uint8_t> bytes);
    // Nothing more reaches the peer; its record ages out of the registry like a silent phone's.
    void detachPeer(const ClientKey& key);

    std::uint16_t port() const { return port_; }
    // The port the socket is bound to (differs from port() only for port 0); 0 before start.
    std::uint16_t boundPort() const;
    // Records in the registry, alive or stale.
    std::size_t clientCount() const;

private:
    struct Shutdown;

    static Error err(const char* what);
    // Liveness is an age, so it is measured on the monotonic reading: setting the wall clock
    // neither drops nor revives a phone.
    TimeStamp monotonicNow() const { return clock_->absoluteTime(); }
    // Must be called with clientLock held.
    bool ownerLiveLocked(TimeStamp now);
    // Finds the owner's record again and republishes the route; called with clientLock held after
    // every change to the registry.
    void refreshOwnerLocked();
    // broadcast when the route does not hold: prunes, finds the owner and republishes the route.
    void broadcastLocked(int fd, std::span<const std::uint8_t> bytes, TimeStamp now);
    struct Batch;
    void receiveLoop(const std::shared_ptr<Shutdown>& shutdown, const std::shared_ptr<const DatagramCallback>& callback);
    // Handles one received datagram; false when the server was destroyed by the callback. Kept out
    // of line: bench/run measures a datagram's cost by this name.
    [[gnu::noinline]] bool handleOne(std::span<const std::uint8_t> bytes, const void* from, std::uint32_t fromLen,
                   const std::shared_ptr<Shutdown>& shutdown, const DatagramCallback& callback);
    // Ownership and delivery of one datagram from any transport; false as above.
    bool takeIn(std::span<const std::uint8_t> bytes, const Sender& sender, const std::shared_ptr<Shutdown>& shutdown,
                const DatagramCallback& callback);
    // Takes in a few queued peer datagrams; false as above. `more` tells whether others wait.
    bool takeInPeers(const std::shared_ptr<Shutdown>& shutdown, const DatagramCallback& callback, bool& more);
    // Sends to a client: through the socket, or a peer's sink when the key is not a UDP one.
    void deliverTo(int fd, std::span<const std::uint8_t> bytes, const ClientKey& key, const void* address,
                   std::uint32_t length);

    struct Peer {
        std::shared_ptr<const PeerSink> sink;
        std::size_t waiting = 0;
    };
    struct PeerDatagram {
        ClientKey key;
        std::vector<std::uint8_t> bytes;
    };

    const std::uint16_t port_;
    const std::shared_ptr<const Clock> clock_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> running_{false};
    mutable std::mutex clientLock;
    ClientRegistry registry_;
    // The record under registry_.ownerKey, or null; spares the lookup by key. Guarded by clientLock.
    Client* owner_ = nullptr;
    // What the route was last published from; handleOne republishes only when one of them moved.
    std::uint64_t routeGeneration_ = ~std::uint64_t{0};
    TimeStamp routeOldestSeen_ = distantPast;
    bool routeConfirmed_ = false;
    // The owner's key as the receive thread last saw it, for serving its datagrams first; touched
    // by the receive thread only.
    std::optional<ClientKey> ownerSeen_;
    OwnerRoute route_;
    // Peers and their inbox; never held together with clientLock.
    mutable std::mutex peerLock;
    std::map<ClientKey, Peer> peers_;
    std::deque<PeerDatagram> peerInbox_;
    int peerWake_ = -1;
    std::shared_ptr<Shutdown> shutdown_;
    std::thread receiver_;
};

}  // namespace krv
