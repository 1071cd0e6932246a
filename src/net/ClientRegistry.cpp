#include "net/ClientRegistry.h"

#include <algorithm>
#include <iterator>

namespace krv {

namespace {

// A flood of new source ports must not grow the registry past what is alive, even while nobody
// broadcasts (broadcast prunes too); dropping stale records at most this often keeps the cost
// per datagram constant.
constexpr Seconds intakePruneInterval = 1.0;
// Credit stops growing here: a long conversation must not bank a large reflection later.
constexpr std::uint64_t creditCeiling = 64 * 1024;

// Erases the records `drop` picks and sets oldestSeen to the oldest that stay.
template <class Drop>
void eraseAndRebound(ClientRegistry& registry, Drop drop) {
    TimeStamp oldest = distantFuture;
    for (auto it = registry.clients.begin(); it != registry.clients.end();) {
        if (drop(*it)) {
            it = registry.clients.erase(it);
            ++registry.generation;
        } else {
            oldest = std::min(oldest, it->second.lastSeen);
            ++it;
        }
    }
    registry.oldestSeen = oldest;
}

// The owner's record stays even when stale, so the ownership decision below still sees it;
// broadcast prunes it like any other.
// True when it looked at the records (and may have dropped some).
bool pruneOnIntake(ClientRegistry& registry, TimeStamp now) {
    if (now - registry.lastIntakePrune < intakePruneInterval) return false;
    registry.lastIntakePrune = now;
    eraseAndRebound(registry, [&](const auto& entry) {
        return !isAlive(entry.second, now) && entry.first != registry.ownerKey;
    });
    return true;
}

// A full registry evicts the record seen least recently, never the owner's: under a flood of
// forged sources the owner keeps its place and the newest senders still get an answer.
void makeRoom(ClientRegistry& registry) {
    if (registry.clients.size() < maxClients) return;
    auto victim = registry.clients.end();
    for (auto it = registry.clients.begin(); it != registry.clients.end(); ++it) {
        if (it->first == registry.ownerKey) continue;
        if (victim == registry.clients.end() || it->second.lastSeen < victim->second.lastSeen) victim = it;
    }
    if (victim != registry.clients.end()) {
        registry.clients.erase(victim);
        ++registry.generation;
    }
}

// A bucket of `capacity` refilled at `rate` per second; a clock set back restarts the refill.
void refill(double& level, TimeStamp& at, double rate, double capacity, TimeStamp now) {
    if (now < at) at = now;
    level = std::min(capacity, level + (now - at) * rate);
    at = now;
}

bool takeDatagramBudget(SenderLimits& limits, TimeStamp now) {
    refill(limits.budget, limits.budgetAt, datagramRate, datagramBurst, now);
    if (limits.budget < 1.0) return false;
    limits.budget -= 1.0;
    return true;
}

bool isControl(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 1 && (bytes[1] == 0 || bytes[1] == 37);
}

// Counts the datagram towards the sender's credit and flood check and confirms it once it has
// behaved like a phone. `wasAlive` false starts a new conversation: what was learnt before lapses.
void noteArrival(SenderLimits& limits, std::span<const std::uint8_t> bytes, const ClientKey& key, bool wasAlive,
                 TimeStamp now) {
    if (!wasAlive || now < limits.firstSeen) {
        limits.firstSeen = now;
        // A WebSocket has shown the pairing token over TCP, so its address is no forgery either.
        limits.confirmed = key.isLoopback() || key.transport == Transport::webSocket;
        limits.credit = 0;
        limits.firstScreenCredit = 0;
        limits.firstScreenGiven = false;
    }
    limits.credit = std::min<std::uint64_t>(creditCeiling, limits.credit + reflectionFactor * bytes.size());
    if (isControl(bytes)) {
        if (now < limits.controlWindow || now - limits.controlWindow >= 1.0) {
            limits.controlWindow = now;
            limits.controlsInWindow = 0;
        }
        if (++limits.controlsInWindow > controlsPerSecond) limits.floodingUntil = now + floodPenalty;
    }
    const bool flooding = now < limits.floodingUntil;
    if (!limits.confirmed && !flooding && now - limits.firstSeen >= confirmationGap) limits.confirmed = true;
}

bool mayTakeOver(SenderLimits& limits, TimeStamp now) {
    if (!limits.confirmed || now < limits.floodingUntil) return false;
    if (now >= limits.lastTakeOver && now - limits.lastTakeOver < takeOverSpacing) return false;
    limits.lastTakeOver = now;
    return true;
}

OwnershipStep decideOwner(ClientRegistry& registry, std::span<const std::uint8_t> bytes, const ClientKey& key,
                          Client& sender, TimeStamp now) {
    if (!registry.ownerKey) return OwnershipStep::noOwner;
    // The sender's record was just refreshed, so an owner that is the sender is there and alive.
    if (*registry.ownerKey == key) return OwnershipStep::senderIsOwner;
    auto owner = registry.clients.find(*registry.ownerKey);
    if (owner == registry.clients.end()) return OwnershipStep::ownerMissing;
    if (!isAlive(owner->second, now)) return OwnershipStep::ownerStale;
    if (sender.token && owner->second.token == sender.token) {
        // The same phone on a new port: it keeps what the owner had shown.
        if (owner->second.limits.confirmed) sender.limits.confirmed = true;
        registry.clients.erase(owner);
        ++registry.generation;
        return OwnershipStep::tokenTakeOver;
    }
    if (sender.limits.confirmed && !owner->second.limits.confirmed) return OwnershipStep::ownerUnconfirmed;
    if (isTakeOverRequest(bytes) && mayTakeOver(sender.limits, now)) return OwnershipStep::takeOverRequest;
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
    // A stale record's token still counts, even when the prune below drops the record.
    auto found = registry.clients.find(sender.key);
    std::optional<std::uint64_t> token = helloToken(bytes);
    if (!token && found != registry.clients.end()) token = found->second.token;
    if (pruneOnIntake(registry, now)) found = registry.clients.find(sender.key);
    const bool isNew = found == registry.clients.end();
    if (isNew) {
        refill(registry.newSenderBudget, registry.newSenderBudgetAt, newSendersPerSecond, newSendersBurst, now);
        if (registry.newSenderBudget < 1.0) return OwnershipStep::overBudget;
        registry.newSenderBudget -= 1.0;
        makeRoom(registry);
        found = registry.clients.emplace(sender.key, Client{}).first;
        ++registry.generation;
    }
    Client& client = found->second;
    const bool wasAlive = !isNew && isAlive(client, now);
    if (registry.ownerKey != sender.key && !takeDatagramBudget(client.limits, now)) return OwnershipStep::overBudget;
    client.token = token;
    client.addr = sender.addr;
    client.len = sender.len;
    noteArrival(client.limits, bytes, sender.key, wasAlive, now);
    client.lastSeen = now;
    // The clock may have been set back, so `now` can be older than every earlier stamp.
    registry.oldestSeen = std::min(registry.oldestSeen, now);
    auto step = decideOwner(registry, bytes, sender.key, client, now);
    if (delivers(step) && registry.ownerKey != sender.key) {
        registry.ownerKey = sender.key;
        ++registry.generation;
    }
    return step;
}

bool spendSend(ClientRegistry& registry, Client& client, std::size_t bytes, TimeStamp now, SendRoute route) {
    SenderLimits& limits = client.limits;
    if (limits.confirmed) return true;
    refill(registry.unconfirmedBudget, registry.unconfirmedBudgetAt, unconfirmedBytesPerSecond,
           unconfirmedBytesPerSecond, now);
    const auto size = static_cast<double>(bytes);
    if (registry.unconfirmedBudget < size) return false;
    if (route == SendRoute::direct && limits.firstScreenCredit >= bytes) {
        limits.firstScreenCredit -= bytes;
    } else if (limits.credit >= bytes) {
        limits.credit -= bytes;
    } else {
        return false;
    }
    registry.unconfirmedBudget -= size;
    return true;
}

bool grantFirstScreen(ClientRegistry& registry, const ClientKey& key, TimeStamp now) {
    auto found = registry.clients.find(key);
    if (found == registry.clients.end()) return false;
    SenderLimits& limits = found->second.limits;
    if (limits.confirmed) return true;
    if (limits.firstScreenGiven) return false;
    if (now >= registry.lastFirstScreen && now - registry.lastFirstScreen < firstScreenSpacing) return false;
    registry.lastFirstScreen = now;
    limits.firstScreenGiven = true;
    limits.firstScreenCredit = firstScreenAllowance;
    return true;
}

bool ownerLive(ClientRegistry& registry, TimeStamp now) {
    if (registry.ownerKey) {
        auto owner = registry.clients.find(*registry.ownerKey);
        if (owner != registry.clients.end() && isAlive(owner->second, now)) return true;
        ++registry.generation;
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
        if (isAlive(client, now)) ips.push_back(key.hostText());
    }
    std::sort(ips.begin(), ips.end());
    return ips;
}

}  // namespace krv
