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

Sender sender(const std::string& key) {
    Sender s;
    s.key = key;
    s.ip = key.substr(0, key.rfind(':'));
    s.len = 28;
    return s;
}

Client record(const std::string& ip, TimeStamp lastSeen, std::optional<std::uint64_t> token = std::nullopt) {
    Client c;
    c.ip = ip;
    c.lastSeen = lastSeen;
    c.token = token;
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
        r.clients["a:1"] = record("a", t0 - 1.0, phoneToken);
        r.ownerKey = "a:1";
    };
    const Setup ownerAWithoutToken = [](ClientRegistry& r) {
        r.clients["a:1"] = record("a", t0 - 1.0);
        r.ownerKey = "a:1";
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
        {"owner key without record", [](ClientRegistry& r) { r.ownerKey = "a:1"; }, "b:2", Bytes{1, 1},
         OwnershipStep::ownerMissing, "b:2", false},
        {"owner silent 6.0 s", [](ClientRegistry& r) {
             r.clients["a:1"] = record("a", t0 - 6.0, phoneToken);
             r.ownerKey = "a:1";
         }, "b:2", Bytes{1, 1}, OwnershipStep::ownerStale, "b:2", true},
        {"owner silent 5.9 s", [](ClientRegistry& r) {
             r.clients["a:1"] = record("a", t0 - 5.9, phoneToken);
             r.ownerKey = "a:1";
         }, "b:2", Bytes{1, 1}, OwnershipStep::busy, "a:1", true},
        {"stale owner beats take-over request", [](ClientRegistry& r) {
             r.clients["a:1"] = record("a", t0 - 7.0);
             r.ownerKey = "a:1";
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
             r.clients["a:9"] = record("a", t0 - 2.0, phoneToken);
         }, "a:9", Bytes{1, 0}, OwnershipStep::tokenTakeOver, "a:9", false},
        {"token of a stale own record is kept", [&](ClientRegistry& r) {
             ownerA(r);
             r.clients["a:9"] = record("a", t0 - 60.0, phoneToken);
         }, "a:9", Bytes{1, 5, 3}, OwnershipStep::tokenTakeOver, "a:9", false},
    };
    for (const auto& c : cases) {
        ClientRegistry registry;
        c.setup(registry);
        auto step = admitDatagram(registry, c.bytes, sender(c.from), t0);
        EXPECT_EQ(step, c.step) << c.what;
        EXPECT_EQ(delivers(step), c.step != OwnershipStep::busy) << c.what;
        EXPECT_EQ(registry.ownerKey, std::optional<std::string>(c.ownerAfter)) << c.what;
        EXPECT_EQ(registry.clients.count("a:1") == 1, c.ownerARecordKept || std::string(c.from) == "a:1") << c.what;
        ASSERT_EQ(registry.clients.count(c.from), 1U) << c.what;
        EXPECT_EQ(registry.clients.at(c.from).lastSeen, t0) << c.what;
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
    const Client& c = registry.clients.at("a:1");
    EXPECT_EQ(c.addr[0], 0x22);
    EXPECT_EQ(c.len, 16U);
    EXPECT_EQ(c.lastSeen, t0 + 1.0);
    EXPECT_EQ(c.token, phoneToken);  // carried over from the earlier hello
    ASSERT_EQ(admitDatagram(registry, hello(5), again, t0 + 2.0), OwnershipStep::senderIsOwner);
    EXPECT_EQ(registry.clients.at("a:1").token, 5U);  // a new non-zero token replaces it
}

TEST(Liveness, BoundaryAtSixSeconds) {
    ClientRegistry registry;
    registry.clients["a:1"] = record("b-host", t0 - 5.9);
    registry.clients["a:2"] = record("a-host", t0 - 6.0);
    registry.clients["a:3"] = record("a-host", t0 - 0.1);
    registry.clients["a:4"] = record("a-host", t0);
    EXPECT_EQ(aliveIPs(registry, t0), (std::vector<std::string>{"a-host", "a-host", "b-host"}));
    EXPECT_EQ(registry.clients.size(), 4U);  // listing does not prune

    registry.ownerKey = "a:1";
    EXPECT_TRUE(ownerLive(registry, t0));
    registry.ownerKey = "a:2";
    EXPECT_FALSE(ownerLive(registry, t0));
    EXPECT_FALSE(registry.ownerKey.has_value());
    registry.ownerKey = "gone:1";
    EXPECT_FALSE(ownerLive(registry, t0));
    EXPECT_FALSE(registry.ownerKey.has_value());

    pruneStale(registry, t0);
    EXPECT_EQ(registry.clients.size(), 3U);
    EXPECT_EQ(registry.clients.count("a:2"), 0U);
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
        std::vector<std::string> k;
        for (const auto& [key, client] : r.clients) k.push_back(key);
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
            for (const auto& [key, client] : bounded.clients) {
                EXPECT_GE(client.lastSeen, bounded.oldestSeen) << c.what << ", step " << i << ", " << key;
            }
        }
    }
}

// New source ports must not pile up while nobody broadcasts: the registry holds what is alive.
TEST(Liveness, FloodOfSourcePortsStaysBoundedByTheWindow) {
    ClientRegistry registry;
    std::size_t largest = 0;
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < 200; ++i) {
            TimeStamp now = t0 + second + i / 200.0;
            admitDatagram(registry, Bytes{1, 1}, sender("flood:" + std::to_string(second * 200 + i)), now);
            largest = std::max(largest, registry.clients.size());
        }
    }
    // Seven seconds' worth at most: six alive, plus up to one between intake prunes.
    EXPECT_LE(largest, 7U * 200U);
    EXPECT_GE(largest, 6U * 200U);
}

}  // namespace
}  // namespace krv
