// The ownership rule and liveness as pure steps at fixed times.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "net/ClientRegistry.h"

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr TimeStamp t0 = 1'000'000.0;
constexpr std::uint64_t phoneToken = 0x0102030405060708ULL;

Bytes hello(std::uint64_t token) {
    Bytes bytes{1, 0};
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(token >> shift));
    return bytes;
}

// "a:1" is port 1 of 127.0.0.1, "b:2" port 2 of 127.0.0.2 …: loopback senders, confirmed at once, so
// the ownership rule is seen on its own. The limits have their own tests below, with LAN addresses.
ClientKey key(const std::string& name) {
    return *ClientKey::fromText("127.0.0." + std::to_string(name[0] - 'a' + 1),
                                static_cast<std::uint16_t>(std::stoi(name.substr(name.find(':') + 1))));
}

std::optional<ClientKey> optionalKey(const char* name) {
    if (!name) return std::nullopt;
    return key(name);
}

Sender sender(const ClientKey& k) {
    Sender s;
    s.key = k;
    s.len = 28;
    return s;
}
Sender sender(const std::string& name) { return sender(key(name)); }

Client record(TimeStamp lastSeen, std::optional<std::uint64_t> token = std::nullopt) {
    Client c;
    c.lastSeen = lastSeen;
    c.token = token;
    c.limits.confirmed = true;
    c.limits.firstSeen = lastSeen;
    return c;
}

TEST(HelloToken, OnlyANonZeroTokenInAFullHelloCounts) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::uint64_t> token;
    };
    const Case cases[] = {
        {"full hello", hello(phoneToken), phoneToken},
        {"extra bytes ignored", [] { auto b = hello(7); b.push_back(9); return b; }(), 7},
        {"token zero", hello(0), std::nullopt},
        {"nine bytes", [] { auto b = hello(phoneToken); b.pop_back(); return b; }(), std::nullopt},
        {"bare hello", Bytes{1, 0}, std::nullopt},
        {"wrong marker", [] { auto b = hello(phoneToken); b[0] = 2; return b; }(), std::nullopt},
        {"other type", [] { auto b = hello(phoneToken); b[1] = 1; return b; }(), std::nullopt},
        {"highest token", hello(0xFFFFFFFFFFFFFFFFULL), 0xFFFFFFFFFFFFFFFFULL},
    };
    for (const auto& c : cases) EXPECT_EQ(helloToken(c.bytes), c.token) << c.what;
}

TEST(TakeOverRequest, NeedsMarkerAndType37) {
    EXPECT_TRUE(isTakeOverRequest(Bytes{1, 37}));
    EXPECT_TRUE(isTakeOverRequest(Bytes{1, 37, 0, 0}));
    EXPECT_FALSE(isTakeOverRequest(Bytes{1}));
    EXPECT_FALSE(isTakeOverRequest(Bytes{2, 37}));
    EXPECT_FALSE(isTakeOverRequest(Bytes{1, 38}));
}

// Phone A ("a:1") is the owner unless a case sets the registry up otherwise; phone B sends.
TEST(OwnershipRule, EveryStepInOrder) {
    using Setup = std::function<void(ClientRegistry&)>;
    const Setup ownerA = [](ClientRegistry& r) {
        r.clients[key("a:1")] = record(t0 - 1.0, phoneToken);
        r.ownerKey = key("a:1");
    };
    const Setup ownerAWithoutToken = [](ClientRegistry& r) {
        r.clients[key("a:1")] = record(t0 - 1.0);
        r.ownerKey = key("a:1");
    };
    struct Case {
        const char* what;
        Setup setup;
        const char* from;
        Bytes bytes;
        OwnershipStep step;
        const char* ownerAfter;
        bool ownerARecordKept;
    };
    const Case cases[] = {
        {"first datagram of anyone", [](ClientRegistry&) {}, "b:2", Bytes{1, 1, 0, 0, 0},
         OwnershipStep::noOwner, "b:2", false},
        {"owner key without record", [](ClientRegistry& r) { r.ownerKey = key("a:1"); }, "b:2", Bytes{1, 1},
         OwnershipStep::ownerMissing, "b:2", false},
        {"owner silent 6.0 s", [](ClientRegistry& r) {
             r.clients[key("a:1")] = record(t0 - 6.0, phoneToken);
             r.ownerKey = key("a:1");
         }, "b:2", Bytes{1, 1}, OwnershipStep::ownerStale, "b:2", true},
        {"owner silent 5.9 s", [](ClientRegistry& r) {
             r.clients[key("a:1")] = record(t0 - 5.9, phoneToken);
             r.ownerKey = key("a:1");
         }, "b:2", Bytes{1, 1}, OwnershipStep::busy, "a:1", true},
        {"stale owner beats take-over request", [](ClientRegistry& r) {
             r.clients[key("a:1")] = record(t0 - 7.0);
             r.ownerKey = key("a:1");
         }, "b:2", Bytes{1, 37}, OwnershipStep::ownerStale, "b:2", true},
        {"owner sends again", ownerA, "a:1", Bytes{1, 1}, OwnershipStep::senderIsOwner, "a:1", true},
        {"new port, same token", ownerA, "a:9", hello(phoneToken), OwnershipStep::tokenTakeOver, "a:9", false},
        {"other token", ownerA, "b:2", hello(phoneToken + 1), OwnershipStep::busy, "a:1", true},
        {"neither has a token", ownerAWithoutToken, "b:2", hello(0), OwnershipStep::busy, "a:1", true},
        {"token-less sender against token owner", ownerA, "b:2", Bytes{1, 0}, OwnershipStep::busy, "a:1", true},
        {"take-over request", ownerA, "b:2", Bytes{1, 37}, OwnershipStep::takeOverRequest, "b:2", true},
        {"one byte from a non-owner", ownerA, "b:2", Bytes{1}, OwnershipStep::busy, "a:1", true},
        {"empty from a non-owner", ownerA, "b:2", Bytes{}, OwnershipStep::busy, "a:1", true},
        {"short hello keeps the earlier token", [&](ClientRegistry& r) {
             ownerA(r);
             r.clients[key("a:9")] = record(t0 - 2.0, phoneToken);
         }, "a:9", Bytes{1, 0}, OwnershipStep::tokenTakeOver, "a:9", false},
        {"token of a stale own record is kept", [&](ClientRegistry& r) {
             ownerA(r);
             r.clients[key("a:9")] = record(t0 - 60.0, phoneToken);
         }, "a:9", Bytes{1, 5, 3}, OwnershipStep::tokenTakeOver, "a:9", false},
    };
    for (const auto& c : cases) {
        ClientRegistry registry;
        c.setup(registry);
        auto step = admitDatagram(registry, c.bytes, sender(c.from), t0);
        EXPECT_EQ(step, c.step) << c.what;
        EXPECT_EQ(delivers(step), c.step != OwnershipStep::busy) << c.what;
        EXPECT_EQ(registry.ownerKey, optionalKey(c.ownerAfter)) << c.what;
        EXPECT_EQ(registry.clients.count(key("a:1")) == 1, c.ownerARecordKept || std::string(c.from) == "a:1")
            << c.what;
        ASSERT_EQ(registry.clients.count(key(c.from)), 1U) << c.what;
        EXPECT_EQ(registry.clients.at(key(c.from)).lastSeen, t0) << c.what;
    }
}

TEST(OwnershipRule, RecordIsReplacedWithTheLatestAddressAndToken) {
    ClientRegistry registry;
    Sender first = sender("a:1");
    first.addr[0] = 0x11;
    ASSERT_EQ(admitDatagram(registry, hello(phoneToken), first, t0), OwnershipStep::noOwner);
    Sender again = sender("a:1");
    again.addr[0] = 0x22;
    again.len = 16;
    ASSERT_EQ(admitDatagram(registry, Bytes{1, 1}, again, t0 + 1.0), OwnershipStep::senderIsOwner);
    const Client& c = registry.clients.at(key("a:1"));
    EXPECT_EQ(c.addr[0], 0x22);
    EXPECT_EQ(c.len, 16U);
    EXPECT_EQ(c.lastSeen, t0 + 1.0);
    EXPECT_EQ(c.token, phoneToken);  // carried over from the earlier hello
    ASSERT_EQ(admitDatagram(registry, hello(5), again, t0 + 2.0), OwnershipStep::senderIsOwner);
    EXPECT_EQ(registry.clients.at(key("a:1")).token, 5U);  // a new non-zero token replaces it
}

TEST(Liveness, BoundaryAtSixSeconds) {
    ClientRegistry registry;
    registry.clients[key("b:1")] = record(t0 - 5.9);
    registry.clients[key("a:2")] = record(t0 - 6.0);
    registry.clients[key("a:3")] = record(t0 - 0.1);
    registry.clients[key("a:4")] = record(t0);
    EXPECT_EQ(aliveIPs(registry, t0),
              (std::vector<std::string>{"::ffff:127.0.0.1", "::ffff:127.0.0.1", "::ffff:127.0.0.2"}));
    EXPECT_EQ(registry.clients.size(), 4U);  // listing does not prune

    registry.ownerKey = key("b:1");
    EXPECT_TRUE(ownerLive(registry, t0));
    registry.ownerKey = key("a:2");
    EXPECT_FALSE(ownerLive(registry, t0));
    EXPECT_FALSE(registry.ownerKey.has_value());
    registry.ownerKey = key("g:1");
    EXPECT_FALSE(ownerLive(registry, t0));
    EXPECT_FALSE(registry.ownerKey.has_value());

    pruneStale(registry, t0);
    EXPECT_EQ(registry.clients.size(), 3U);
    EXPECT_EQ(registry.clients.count(key("a:2")), 0U);
}

// pruneStale skips its scan while oldestSeen says nothing can be stale. Whatever the order of
// intake, take-overs, intake prunes and clock moves, it must drop exactly what a full scan drops,
// and oldestSeen must stay at or below every record's last-seen time.
TEST(Liveness, PruningByTheBoundDropsWhatAFullScanDrops) {
    struct Step {
        const char* key;  // null: prune
        TimeStamp at;
        Bytes bytes = Bytes{1, 1};
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one phone on and off", {{"a:1", t0}, {nullptr, t0 + 5.9}, {"a:1", t0 + 5.9}, {nullptr, t0 + 11.8},
                                  {nullptr, t0 + 11.9}, {nullptr, t0 + 30.0}}},
        {"oldest goes first", {{"a:1", t0}, {"b:2", t0 + 2.0}, {"c:3", t0 + 4.0}, {nullptr, t0 + 6.0},
                               {nullptr, t0 + 7.9}, {nullptr, t0 + 8.0}, {nullptr, t0 + 9.9}, {nullptr, t0 + 10.0}}},
        {"the oldest one speaks again", {{"a:1", t0}, {"b:2", t0 + 1.0}, {"a:1", t0 + 5.0}, {nullptr, t0 + 6.5},
                                         {nullptr, t0 + 7.0}, {nullptr, t0 + 10.9}, {nullptr, t0 + 11.0}}},
        {"intake keeps the stale owner", {{"a:1", t0}, {"b:2", t0 + 7.0}, {nullptr, t0 + 7.0}, {nullptr, t0 + 13.0}}},
        {"intake prune of others", {{"a:1", t0}, {"b:2", t0 + 0.5}, {"c:3", t0 + 3.0}, {"a:1", t0 + 6.6},
                                    {nullptr, t0 + 8.9}, {nullptr, t0 + 9.0}, {nullptr, t0 + 12.6}}},
        {"clock set back", {{"a:1", t0}, {"b:2", t0 - 10.0}, {nullptr, t0}, {"c:3", t0 - 20.0}, {nullptr, t0 - 14.0},
                            {nullptr, t0 - 13.9}}},
        {"token take-over drops the owner", {{"a:1", t0, hello(phoneToken)}, {"a:9", t0 + 1.0, hello(phoneToken)},
                                             {nullptr, t0 + 6.5}, {nullptr, t0 + 7.0}}},
        {"emptied, then a newcomer", {{"a:1", t0}, {nullptr, t0 + 6.0}, {nullptr, t0 + 6.5}, {"b:2", t0 + 7.0},
                                      {nullptr, t0 + 12.9}, {nullptr, t0 + 13.0}}},
    };
    auto keys = [](const ClientRegistry& r) {
        std::vector<ClientKey> k;
        for (const auto& entry : r.clients) k.push_back(entry.first);
        return k;
    };
    for (const auto& c : cases) {
        ClientRegistry bounded;
        ClientRegistry full;  // forgets its bound before every prune, so every prune scans
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.key) {
                admitDatagram(bounded, step.bytes, sender(step.key), step.at);
                admitDatagram(full, step.bytes, sender(step.key), step.at);
            } else {
                pruneStale(bounded, step.at);
                full.oldestSeen = distantPast;
                pruneStale(full, step.at);
            }
            EXPECT_EQ(keys(bounded), keys(full)) << c.what << ", step " << i;
            EXPECT_EQ(bounded.ownerKey, full.ownerKey) << c.what << ", step " << i;
            for (const auto& [k, client] : bounded.clients) {
                EXPECT_GE(client.lastSeen, bounded.oldestSeen) << c.what << ", step " << i << ", " << k.text();
            }
        }
    }
}

// A flood of new source ports from anywhere: the registry never holds more than its cap, the owner
// keeps its record all along, and the newest senders are the ones kept.
TEST(RegistryCap, FloodOfNewSourcesEvictsTheLeastRecentlySeenButNeverTheOwner) {
    ClientRegistry registry;
    ASSERT_EQ(admitDatagram(registry, Bytes{1, 0}, sender("a:1"), t0), OwnershipStep::noOwner);
    std::size_t largest = 0;
    int n = 0;
    for (int second = 0; second < 20; ++second) {
        // The owner keeps talking once a second; everyone else is new.
        admitDatagram(registry, Bytes{1, 0}, sender("a:1"), t0 + second);
        for (int i = 0; i < 500; ++i, ++n) {
            const auto flood = *ClientKey::fromText("10." + std::to_string(n >> 16) + "." +
                                                        std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF),
                                                    static_cast<std::uint16_t>(1000 + i));
            EXPECT_EQ(admitDatagram(registry, Bytes{1, 0}, sender(flood), t0 + second + i / 500.0),
                      OwnershipStep::busy);
            largest = std::max(largest, registry.clients.size());
        }
        ASSERT_EQ(registry.ownerKey, key("a:1"));
    }
    EXPECT_EQ(largest, maxClients);
    // The last maxClients - 1 senders and the owner.
    EXPECT_EQ(registry.clients.count(key("a:1")), 1U);
    const auto newest = *ClientKey::fromText("10.0.39.15", 1499);
    EXPECT_EQ(registry.clients.count(newest), 1U);
}

// New sources beyond the intake budget cost no record and get no answer; the owner is unaffected.
TEST(RegistryCap, NewSendersBeyondTheIntakeBudgetAreDroppedBeforeTheyCostARecord) {
    ClientRegistry registry;
    ASSERT_EQ(admitDatagram(registry, Bytes{1, 0}, sender("a:1"), t0), OwnershipStep::noOwner);
    int answered = 0;
    int dropped = 0;
    for (int i = 0; i < 5000; ++i) {
        const auto flood = *ClientKey::fromText("10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250), 7);
        const TimeStamp at = t0 + 0.5 + i / 10000.0;  // 5 000 in half a second
        const auto step = admitDatagram(registry, Bytes{1, 0}, sender(flood), at);
        (step == OwnershipStep::busy ? answered : dropped) += 1;
        if (i % 100 == 0) {
            ASSERT_EQ(admitDatagram(registry, Bytes{1, 1, 0, 0, 0}, sender("a:1"), at), OwnershipStep::senderIsOwner);
        }
    }
    EXPECT_GE(answered, static_cast<int>(newSendersBurst));
    EXPECT_LE(answered, static_cast<int>(newSendersBurst + newSendersPerSecond * 0.5) + 1);
    EXPECT_EQ(answered + dropped, 5000);
    EXPECT_LE(registry.clients.size(), maxClients);
    // A second later new senders are taken in again.
    EXPECT_EQ(admitDatagram(registry, Bytes{1, 0}, sender(*ClientKey::fromText("192.168.1.200", 9)), t0 + 2.0),
              OwnershipStep::busy);
}

// ---- Limits: LAN senders (not loopback), so each must show it is a phone ----------------------

ClientKey lan(int host, std::uint16_t port = 50000) {
    return *ClientKey::fromText("192.168.1." + std::to_string(host), port);
}

struct Arrival {
    Seconds at;  // after t0
    Bytes bytes;
};

// Replays arrivals from one LAN address (the receiver owned by a confirmed loopback phone, so the
// sender is never delivered by default) and reports whether it ends confirmed.
bool confirmedAfter(const std::vector<Arrival>& arrivals) {
    ClientRegistry registry;
    admitDatagram(registry, Bytes{1, 0}, sender("a:1"), t0);
    for (const auto& a : arrivals) admitDatagram(registry, a.bytes, sender(lan(7)), t0 + a.at);
    return registry.clients.at(lan(7)).limits.confirmed;
}

TEST(Confirmation, ASenderThatKeepsTalkingAtPhoneCadenceIsConfirmed) {
    const Bytes h = hello(phoneToken);
    const Bytes takeOver{1, 37};
    std::vector<Arrival> flood;  // 20 hellos and take-overs a second, for three seconds
    for (int i = 0; i < 60; ++i) flood.push_back({i * 0.05, i % 2 ? takeOver : h});
    std::vector<Arrival> floodThenQuiet = flood;  // the penalty outlasts the flood by ten seconds
    floodThenQuiet.push_back({8.0, h});
    floodThenQuiet.push_back({12.0, h});
    std::vector<Arrival> floodThenPhone = floodThenQuiet;
    floodThenPhone.push_back({13.5, h});
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        bool confirmed;
    };
    const Case cases[] = {
        {"one hello", {{0, h}}, false},
        {"a burst within the gap", {{0, h}, {0.1, h}, {0.2, takeOver}, {0.49, h}}, false},
        {"keep-alive one second later", {{0, h}, {1.0, h}}, true},
        {"second datagram exactly at the gap", {{0, h}, {confirmationGap, Bytes{1, 1, 0, 0, 0}}}, true},
        {"second datagram after the first went stale", {{0, h}, {6.0, h}}, false},
        {"then its next keep-alive", {{0, h}, {6.0, h}, {7.0, h}}, true},
        {"hellos and take-overs flooding", flood, false},
        {"still within the flood penalty", floodThenQuiet, false},
        {"the penalty over", floodThenPhone, true},
        {"fader moves flood, not control", [] {
             std::vector<Arrival> a;
             for (int i = 0; i < 100; ++i) a.push_back({i * 0.01, Bytes{1, 1, 0, 0, 0}});
             return a;
         }(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(confirmedAfter(c.arrivals), c.confirmed) << c.what;
}

TEST(Confirmation, LoopbackAndTheOwnersTokenOnANewPortAreConfirmedAtOnce) {
    ClientRegistry registry;
    admitDatagram(registry, hello(phoneToken), sender("a:1"), t0);
    EXPECT_TRUE(registry.clients.at(key("a:1")).limits.confirmed);
    // A LAN phone confirmed by its keep-alive, then seen from a new port with its token.
    ClientRegistry lanRegistry;
    admitDatagram(lanRegistry, hello(phoneToken), sender(lan(7, 1)), t0);
    admitDatagram(lanRegistry, hello(phoneToken), sender(lan(7, 1)), t0 + 1.0);
    ASSERT_TRUE(lanRegistry.clients.at(lan(7, 1)).limits.confirmed);
    EXPECT_EQ(admitDatagram(lanRegistry, hello(phoneToken), sender(lan(7, 2)), t0 + 1.5), OwnershipStep::tokenTakeOver);
    EXPECT_TRUE(lanRegistry.clients.at(lan(7, 2)).limits.confirmed);
    // The same token from elsewhere while the owner is unconfirmed gives ownership, not confirmation.
    ClientRegistry fresh;
    admitDatagram(fresh, hello(phoneToken), sender(lan(8)), t0);
    EXPECT_EQ(admitDatagram(fresh, hello(phoneToken), sender(lan(9)), t0 + 0.1), OwnershipStep::tokenTakeOver);
    EXPECT_FALSE(fresh.clients.at(lan(9)).limits.confirmed);
}

// What an unconfirmed address may be sent: ten times what it sent, one first screen, and all of
// them together a bounded number of bytes a second.
TEST(ReflectionLimit, UnconfirmedAddressesGetABoundedMultipleOfWhatTheySent) {
    ClientRegistry registry;
    admitDatagram(registry, hello(phoneToken), sender(lan(7)), t0);  // 10 bytes in
    Client& victim = registry.clients.at(lan(7));
    ASSERT_FALSE(victim.limits.confirmed);
    EXPECT_TRUE(spendSend(registry, victim, 2, t0));    // the hello reply
    EXPECT_TRUE(spendSend(registry, victim, 98, t0));   // exactly ten times
    EXPECT_FALSE(spendSend(registry, victim, 1, t0));   // and no more
    // One first screen, sent direct; the meter stream (broadcast) cannot use its allowance.
    EXPECT_TRUE(grantFirstScreen(registry, lan(7), t0));
    EXPECT_FALSE(spendSend(registry, victim, 18, t0 + 0.1, SendRoute::broadcast));
    EXPECT_TRUE(spendSend(registry, victim, firstScreenAllowance - 100, t0 + 0.1));
    EXPECT_TRUE(spendSend(registry, victim, 100, t0 + 0.1));
    EXPECT_FALSE(spendSend(registry, victim, 1, t0 + 0.1));
    // More datagrams in buy ten times their size, for any route.
    admitDatagram(registry, Bytes{1, 1, 0, 0, 0}, sender(lan(7)), t0 + 0.2);
    EXPECT_TRUE(spendSend(registry, victim, 50, t0 + 0.2, SendRoute::broadcast));
    EXPECT_FALSE(spendSend(registry, victim, 1, t0 + 0.2, SendRoute::broadcast));
    // And no second first screen for this address.
    EXPECT_FALSE(grantFirstScreen(registry, lan(7), t0 + 5.0));
    // Another address within the spacing gets none; after it, one.
    admitDatagram(registry, hello(phoneToken + 1), sender(lan(8)), t0 + 0.5);
    EXPECT_FALSE(grantFirstScreen(registry, lan(8), t0 + 0.5));
    EXPECT_TRUE(grantFirstScreen(registry, lan(8), t0 + 0.5 + firstScreenSpacing));
    EXPECT_FALSE(grantFirstScreen(registry, lan(99), t0 + 9.0));  // unknown
    // Once confirmed, nothing is counted.
    admitDatagram(registry, hello(phoneToken), sender(lan(7)), t0 + 1.0);
    ASSERT_TRUE(victim.limits.confirmed);
    EXPECT_TRUE(spendSend(registry, victim, 100000, t0 + 1.0));
    EXPECT_TRUE(grantFirstScreen(registry, lan(7), t0 + 1.0));
}

TEST(ReflectionLimit, AllUnconfirmedAddressesTogetherShareOneBudgetASecond) {
    ClientRegistry registry;
    std::size_t sent = 0;
    for (int i = 0; i < 900; ++i) {  // within the intake budget, so each gets a record
        const auto k = *ClientKey::fromText("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 9);
        const TimeStamp at = t0 + i / 900.0;  // all within one second
        admitDatagram(registry, Bytes(200, 1), sender(k), at);  // credit 2000 bytes each
        if (spendSend(registry, registry.clients.at(k), 1000, at)) sent += 1000;
    }
    EXPECT_LE(static_cast<double>(sent), 2 * unconfirmedBytesPerSecond);  // the burst plus one second's refill
    EXPECT_GE(static_cast<double>(sent), unconfirmedBytesPerSecond / 2);
}

// Take-over requests: only from a confirmed address, at most once a second; an unconfirmed owner
// gives way to a confirmed phone.
TEST(ReflectionLimit, TakeOverNeedsAConfirmedSender) {
    struct Case {
        const char* what;
        std::vector<std::pair<ClientKey, Arrival>> arrivals;
        OwnershipStep last;
        std::optional<ClientKey> ownerAfter;
    };
    const Bytes h = hello(phoneToken);
    const Bytes h2 = hello(phoneToken + 1);
    const Bytes takeOver{1, 37};
    const auto owner = key("a:1");
    const Case cases[] = {
        {"forged take-over", {{owner, {0, h}}, {lan(7), {0.1, takeOver}}}, OwnershipStep::busy, owner},
        {"forged take-overs in a burst", {{owner, {0, h}}, {lan(7), {0.1, takeOver}}, {lan(7), {0.2, takeOver}},
                                          {lan(7), {0.3, takeOver}}}, OwnershipStep::busy, owner},
        {"a phone that said hello a second ago", {{owner, {0, h}}, {lan(7), {0.1, h2}}, {lan(7), {1.1, takeOver}}},
         OwnershipStep::takeOverRequest, lan(7)},
        {"its second take-over within a second, after losing ownership again",
         {{owner, {0, h}}, {lan(7), {0.1, h2}}, {lan(7), {1.1, takeOver}}, {owner, {1.2, takeOver}},
          {lan(7), {1.5, takeOver}}}, OwnershipStep::busy, owner},
        {"an unconfirmed owner gives way to a confirmed phone", {{lan(7), {0, h2}}, {owner, {0.1, h}}},
         OwnershipStep::ownerUnconfirmed, owner},
        {"but not to another unconfirmed one", {{lan(7), {0, h2}}, {lan(8), {0.1, h}}}, OwnershipStep::busy, lan(7)},
    };
    for (const auto& c : cases) {
        ClientRegistry registry;
        OwnershipStep step = OwnershipStep::busy;
        for (const auto& [from, a] : c.arrivals) step = admitDatagram(registry, a.bytes, sender(from), t0 + a.at);
        EXPECT_EQ(step, c.last) << c.what;
        EXPECT_EQ(registry.ownerKey, c.ownerAfter) << c.what;
    }
}

// Each non-owner may send a bounded number of datagrams; the owner is never limited.
TEST(DatagramBudget, NonOwnersAreDroppedBeyondTheirBudgetTheOwnerNever) {
    ClientRegistry registry;
    admitDatagram(registry, Bytes{1, 0}, sender("a:1"), t0);
    int busy = 0;
    int dropped = 0;
    int delivered = 0;
    for (int i = 0; i < 3000; ++i) {
        const TimeStamp at = t0 + i / 3000.0;  // one second
        switch (admitDatagram(registry, Bytes{1, 1, 0, 0, 0}, sender("b:2"), at)) {
            case OwnershipStep::busy: ++busy; break;
            case OwnershipStep::overBudget: ++dropped; break;
            default: break;
        }
        if (delivers(admitDatagram(registry, Bytes{1, 1, 0, 0, 0}, sender("a:1"), at))) ++delivered;
    }
    EXPECT_EQ(delivered, 3000);
    EXPECT_GE(busy, static_cast<int>(datagramBurst));
    EXPECT_LE(busy, static_cast<int>(datagramBurst + datagramRate) + 1);
    EXPECT_EQ(busy + dropped, 3000);
    // A second later the budget has refilled.
    EXPECT_EQ(admitDatagram(registry, Bytes{1, 1}, sender("b:2"), t0 + 2.0), OwnershipStep::busy);
}

}  // namespace
}  // namespace krv
