// Drives the client registry with arbitrary datagrams, sender keys and clock moves, and checks
// the ownership rule's invariants after every step.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "net/ClientRegistry.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void admitOne(krv::ClientRegistry& registry, FuzzedDataProvider& input, krv::TimeStamp now) {
    krv::Sender sender;
    // Few distinct keys most of the time, so owners, tokens and take-overs meet.
    sender.key = input.ConsumeBool() ? "k" + std::to_string(input.ConsumeIntegralInRange(0, 7))
                                     : input.ConsumeRandomLengthString(64);
    sender.ip = sender.key;
    sender.len = input.ConsumeIntegralInRange<std::uint32_t>(0, 128);
    auto bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 2100));

    auto ownerBefore = registry.ownerKey;
    bool ownerWasAlive = false;
    std::optional<std::uint64_t> ownerToken;
    if (ownerBefore) {
        auto found = registry.clients.find(*ownerBefore);
        if (found != registry.clients.end()) {
            ownerWasAlive = krv::isAlive(found->second, now);
            ownerToken = found->second.token;
        }
    }

    auto step = krv::admitDatagram(registry, bytes, sender, now);

    auto record = registry.clients.find(sender.key);
    check(record != registry.clients.end());
    check(record->second.lastSeen == now);
    if (auto token = krv::helloToken(bytes)) check(record->second.token == token);
    if (krv::delivers(step)) {
        check(registry.ownerKey == sender.key);
    } else {
        check(registry.ownerKey == ownerBefore);
        check(ownerWasAlive);
        check(!krv::isTakeOverRequest(bytes));
    }
    if (step == krv::OwnershipStep::tokenTakeOver) {
        check(ownerToken.has_value() && ownerToken == record->second.token);
        check(registry.clients.count(*ownerBefore) == 0);
    }
    if (step == krv::OwnershipStep::senderIsOwner) check(ownerBefore == sender.key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    krv::ClientRegistry registry;
    krv::TimeStamp now = 1'000'000.0;
    std::set<std::string> keys;
    while (input.remaining_bytes() > 0) {
        // Mostly forward, sometimes back: the wall clock may be set back.
        now += input.ConsumeFloatingPointInRange<double>(-1.0, 8.0);
        switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1:
        case 2:
            admitOne(registry, input, now);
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
        }
        for (const auto& [key, client] : registry.clients) keys.insert(key);
    }
    check(registry.clients.size() <= keys.size());
    return 0;
}
