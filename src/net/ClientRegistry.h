// The phone client registry and the ownership rule, as pure steps over a registry and a fixed `now`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/Clock.h"

namespace krv {

// A client is alive while now - lastSeen is below this; every liveness test uses it.
inline constexpr Seconds livenessWindow = 6.0;

// What a phone that is not the owner gets instead of delivery: frame marker 1, type 125.
inline constexpr std::array<std::uint8_t, 2> busyReply{0x01, 0x7D};

// One phone sender. The address is kept as the receive call filled it, opaque here, so replies
// go back exactly where the datagram came from.
struct Client {
    std::array<std::uint8_t, 128> addr{};
    std::uint32_t len = 0;
    std::string ip;
    TimeStamp lastSeen = distantPast;
    std::optional<std::uint64_t> token;
};

// The registry keyed by "{host}:{port}" and the owner's key. Guarded by UDPServer's clientLock.
struct ClientRegistry {
    std::map<std::string, Client> clients;
    std::optional<std::string> ownerKey;
    // When stale records were last dropped while taking in a datagram (see admitDatagram).
    TimeStamp lastIntakePrune = distantPast;
    // No record was last seen before this (a lower bound, kept by the steps below), so while
    // now - oldestSeen is under the window nothing can be stale and pruning needs no scan.
    // distantPast means not known; code that fills `clients` by hand leaves it so.
    TimeStamp oldestSeen = distantPast;
};

// Which rule decided a datagram's fate, first match wins; only `busy` withholds delivery.
enum class OwnershipStep {
    noOwner,
    ownerMissing,
    ownerStale,
    senderIsOwner,
    tokenTakeOver,
    takeOverRequest,
    busy,
};

inline bool delivers(OwnershipStep step) { return step != OwnershipStep::busy; }

bool isAlive(const Client& client, TimeStamp now);

// The non-zero token of a hello (1, 0, then 8 bytes big-endian); none for anything else.
std::optional<std::uint64_t> helloToken(std::span<const std::uint8_t> bytes);

// Bytes 1, 37: a phone asking to become owner while another one is alive.
bool isTakeOverRequest(std::span<const std::uint8_t> bytes);

// Where a datagram came from, as the receive call reported it.
struct Sender {
    std::string key;
    std::string ip;
    std::array<std::uint8_t, 128> addr{};
    std::uint32_t len = 0;
};

// Takes one received datagram into the registry: carries the token over, stores a fresh record
// under the sender's key and decides ownership. Caller holds clientLock.
OwnershipStep admitDatagram(ClientRegistry& registry, std::span<const std::uint8_t> bytes, const Sender& sender,
                            TimeStamp now);

// True when the owner is set, recorded and alive; otherwise clears ownerKey.
bool ownerLive(ClientRegistry& registry, TimeStamp now);

// Drops every record that is not alive; looks at the records only when oldestSeen says one may be stale.
void pruneStale(ClientRegistry& registry, TimeStamp now);

// True when no record can be stale at `now`, by oldestSeen alone.
inline bool noneStale(const ClientRegistry& registry, TimeStamp now) {
    return now - registry.oldestSeen < livenessWindow;
}

// The ip of every alive record, sorted, duplicates kept.
std::vector<std::string> aliveIPs(const ClientRegistry& registry, TimeStamp now);

}  // namespace krv
