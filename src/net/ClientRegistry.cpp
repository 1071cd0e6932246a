#include "net/ClientRegistry.h"

#include <algorithm>
#include <iterator>

namespace krv {

namespace {

// A flood of new source ports must not grow the registry past what is alive, even while nobody
// broadcasts (broadcast prunes too); dropping stale records at most this often keeps the cost
// per datagram constant.
constexpr Seconds intakePruneInterval = 1.0;

std::optional<std::uint64_t> tokenFor(const ClientRegistry& registry, std::span<const std::uint8_t> bytes,
                                      const std::string& key) {
    if (auto token = helloToken(bytes)) return token;
    auto existing = registry.clients.find(key);
    if (existing == registry.clients.end()) return std::nullopt;
    return existing->second.token;
}

// Erases the records `drop` picks and sets oldestSeen to the oldest that stay.
template <class Drop>
void eraseAndRebound(ClientRegistry& registry, Drop drop) {
    TimeStamp oldest = distantFuture;
    for (auto it = registry.clients.begin(); it != registry.clients.end();) {
        if (drop(*it)) {
            it = registry.clients.erase(it);
        } else {
            oldest = std::min(oldest, it->second.lastSeen);
            ++it;
        }
    }
    registry.oldestSeen = oldest;
}

// The owner's record stays even when stale, so the ownership decision below still sees it;
// broadcast prunes it like any other.
void pruneOnIntake(ClientRegistry& registry, TimeStamp now) {
    if (now - registry.lastIntakePrune < intakePruneInterval) return;
    registry.lastIntakePrune = now;
    eraseAndRebound(registry, [&](const auto& entry) {
        return !isAlive(entry.second, now) && entry.first != registry.ownerKey;
    });
}

OwnershipStep decideOwner(ClientRegistry& registry, std::span<const std::uint8_t> bytes, const std::string& key,
                          TimeStamp now) {
    if (!registry.ownerKey) return OwnershipStep::noOwner;
    auto owner = registry.clients.find(*registry.ownerKey);
    if (owner == registry.clients.end()) return OwnershipStep::ownerMissing;
    if (!isAlive(owner->second, now)) return OwnershipStep::ownerStale;
    if (*registry.ownerKey == key) return OwnershipStep::senderIsOwner;
    const auto& senderToken = registry.clients.at(key).token;
    if (senderToken && owner->second.token == senderToken) {
        registry.clients.erase(owner);
        return OwnershipStep::tokenTakeOver;
    }
    if (isTakeOverRequest(bytes)) return OwnershipStep::takeOverRequest;
    return OwnershipStep::busy;
}

}  // namespace

bool isAlive(const Client& client, TimeStamp now) { return now - client.lastSeen < livenessWindow; }

std::optional<std::uint64_t> helloToken(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 10 || bytes[0] != 1 || bytes[1] != 0) return std::nullopt;
    std::uint64_t token = 0;
    for (std::size_t i = 2; i < 10; ++i) token = (token << 8) | bytes[i];
    if (token == 0) return std::nullopt;
    return token;
}

bool isTakeOverRequest(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 1 && bytes[1] == 37;
}

OwnershipStep admitDatagram(ClientRegistry& registry, std::span<const std::uint8_t> bytes, const Sender& sender,
                            TimeStamp now) {
    auto token = tokenFor(registry, bytes, sender.key);
    pruneOnIntake(registry, now);
    registry.clients[sender.key] = Client{sender.addr, sender.len, sender.ip, now, token};
    // The clock may have been set back, so `now` can be older than every earlier stamp.
    registry.oldestSeen = std::min(registry.oldestSeen, now);
    auto step = decideOwner(registry, bytes, sender.key, now);
    if (delivers(step)) registry.ownerKey = sender.key;
    return step;
}

bool ownerLive(ClientRegistry& registry, TimeStamp now) {
    if (registry.ownerKey) {
        auto owner = registry.clients.find(*registry.ownerKey);
        if (owner != registry.clients.end() && isAlive(owner->second, now)) return true;
    }
    registry.ownerKey.reset();
    return false;
}

void pruneStale(ClientRegistry& registry, TimeStamp now) {
    if (noneStale(registry, now)) return;
    eraseAndRebound(registry, [now](const auto& entry) { return !isAlive(entry.second, now); });
}

std::vector<std::string> aliveIPs(const ClientRegistry& registry, TimeStamp now) {
    std::vector<std::string> ips;
    for (const auto& [key, client] : registry.clients) {
        if (isAlive(client, now)) ips.push_back(client.ip);
    }
    std::sort(ips.begin(), ips.end());
    return ips;
}

}  // namespace krv
