// Drives the client registry with arbitrary datagrams, senders (loopback and LAN, few or many),
// sends and first-screen grants and clock moves, and checks the ownership rule's and the limits'
// invariants after every step.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "net/ClientRegistry.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// What each address was sent and sent while unconfirmed in its current conversation; the
// reflection limit bounds the first by the second.
struct Ledger {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    int firstScreens = 0;
};

krv::ClientKey pickKey(FuzzedDataProvider& input) {
    // Few distinct keys most of the time, so owners, tokens and take-overs meet; loopback ones are
    // confirmed at once, LAN ones must earn it.
    const bool loopback = input.ConsumeBool();
    const int host = input.ConsumeBool() ? input.ConsumeIntegralInRange(1, 3) : input.ConsumeIntegralInRange(1, 250);
    const auto port = input.ConsumeBool() ? std::uint16_t{1} : input.ConsumeIntegral<std::uint16_t>();
    const std::string text = (loopback ? "127.0.0." : "192.168.1.") + std::to_string(host);
    return *krv::ClientKey::fromText(text, port);
}

void admitOne(krv::ClientRegistry& registry, FuzzedDataProvider& input, krv::TimeStamp now,
              std::map<krv::ClientKey, Ledger>& ledgers) {
    krv::Sender sender;
    sender.key = pickKey(input);
    sender.len = input.ConsumeIntegralInRange<std::uint32_t>(0, 128);
    auto bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 2100));

    auto ownerBefore = registry.ownerKey;
    bool ownerWasAlive = false;
    bool ownerWasConfirmed = false;
    std::optional<std::uint64_t> ownerToken;
    if (ownerBefore) {
        auto found = registry.clients.find(*ownerBefore);
        if (found != registry.clients.end()) {
            ownerWasAlive = krv::isAlive(found->second, now);
            ownerWasConfirmed = found->second.limits.confirmed;
            ownerToken = found->second.token;
        }
    }
    auto existing = registry.clients.find(sender.key);
    const bool senderWasAlive = existing != registry.clients.end() && krv::isAlive(existing->second, now);
    const bool senderWasConfirmed = senderWasAlive && existing->second.limits.confirmed;
    const krv::TimeStamp firstSeenBefore =
        existing != registry.clients.end() ? existing->second.limits.firstSeen : krv::distantPast;

    auto step = krv::admitDatagram(registry, bytes, sender, now);

    check(registry.clients.size() <= krv::maxClients);
    if (ownerBefore && registry.clients.count(*ownerBefore) == 0) {
        // Only a token take-over or the intake prune of a stale owner removes the owner's record.
        check(step == krv::OwnershipStep::tokenTakeOver || !ownerWasAlive || step == krv::OwnershipStep::noOwner ||
              step == krv::OwnershipStep::ownerMissing || step == krv::OwnershipStep::ownerStale);
    }
    auto record = registry.clients.find(sender.key);
    if (step == krv::OwnershipStep::overBudget) {
        check(ownerBefore != sender.key);  // the owner is never limited
        check(registry.ownerKey == ownerBefore);
        return;
    }
    check(record != registry.clients.end());
    check(record->second.lastSeen == now);
    if (auto token = krv::helloToken(bytes)) check(record->second.token == token);
    if (sender.key.isLoopback()) check(record->second.limits.confirmed);
    // A new conversation (new record, stale one, or the clock set back before its start) starts a new ledger.
    if (!senderWasAlive || record->second.limits.firstSeen != firstSeenBefore) ledgers[sender.key] = Ledger{};
    ledgers[sender.key].received += bytes.size();
    if (krv::delivers(step)) {
        check(registry.ownerKey == sender.key);
    } else {
        check(registry.ownerKey == ownerBefore);
        check(ownerWasAlive);
    }
    if (step == krv::OwnershipStep::takeOverRequest) {
        check(krv::isTakeOverRequest(bytes));
        check(senderWasConfirmed || record->second.limits.confirmed);  // never from an unconfirmed sender
        check(ownerWasAlive && ownerBefore != sender.key);
    }
    if (step == krv::OwnershipStep::ownerUnconfirmed) {
        check(!ownerWasConfirmed && record->second.limits.confirmed);
    }
    if (step == krv::OwnershipStep::tokenTakeOver) {
        check(ownerToken.has_value() && ownerToken == record->second.token);
        check(registry.clients.count(*ownerBefore) == 0);
    }
    if (step == krv::OwnershipStep::senderIsOwner) check(ownerBefore == sender.key);
}

void sendOne(krv::ClientRegistry& registry, FuzzedDataProvider& input, krv::TimeStamp now,
             std::map<krv::ClientKey, Ledger>& ledgers) {
    if (registry.clients.empty()) return;
    auto it = registry.clients.begin();
    std::advance(it, input.ConsumeIntegralInRange<std::size_t>(0, registry.clients.size() - 1));
    const auto size = input.ConsumeIntegralInRange<std::size_t>(0, 5000);
    const bool confirmed = it->second.limits.confirmed;
    Ledger& ledger = ledgers[it->first];
    if (input.ConsumeBool()) {
        const bool wasGiven = it->second.limits.firstScreenGiven;
        const bool granted = krv::grantFirstScreen(registry, it->first, now);
        if (granted && !confirmed) {
            check(!wasGiven);
            ++ledger.firstScreens;
        }
    }
    const auto route = input.ConsumeBool() ? krv::SendRoute::direct : krv::SendRoute::broadcast;
    if (!krv::spendSend(registry, it->second, size, now, route)) return;
    if (confirmed) return;
    ledger.sent += size;
    // The reflection bound: ten times what it sent, plus at most one first screen.
    check(ledger.firstScreens <= 1);
    check(ledger.sent <= krv::reflectionFactor * ledger.received +
                             static_cast<std::uint64_t>(ledger.firstScreens) * krv::firstScreenAllowance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    krv::ClientRegistry registry;
    std::map<krv::ClientKey, Ledger> ledgers;
    krv::TimeStamp now = 1'000'000.0;
    std::set<krv::ClientKey> keys;
    while (input.remaining_bytes() > 0) {
        // Mostly forward, sometimes back: the wall clock may be set back.
        now += input.ConsumeFloatingPointInRange<double>(-1.0, 8.0);
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1:
        case 2:
            admitOne(registry, input, now, ledgers);
            break;
        case 3: {
            bool live = krv::ownerLive(registry, now);
            check(live == registry.ownerKey.has_value());
            break;
        }
        case 4:
            krv::pruneStale(registry, now);
            for (const auto& [key, client] : registry.clients) check(krv::isAlive(client, now));
            break;
        case 5: {
            auto ips = krv::aliveIPs(registry, now);
            check(ips.size() <= registry.clients.size());
            check(std::is_sorted(ips.begin(), ips.end()));
            break;
        }
        case 6:
        case 7:
            sendOne(registry, input, now, ledgers);
            break;
        }
        // A record that is gone (pruned, evicted, taken over) starts a new ledger when it comes back.
        for (auto it = ledgers.begin(); it != ledgers.end();) {
            if (registry.clients.count(it->first) == 0) {
                it = ledgers.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [key, client] : registry.clients) keys.insert(key);
    }
    check(registry.clients.size() <= keys.size());
    return 0;
}
