// The LAN-address rule over interface lists and route tables.
#include <gtest/gtest.h>

#include "net/PrimaryAddress.h"

namespace krv {
namespace {

// The defaults describe a usable interface, up and not loopback; the fixed true marks the entry as
// IPv4.
InterfaceAddress v4(std::string name, std::string address, bool up = true, bool loopback = false) {
    return InterfaceAddress{std::move(name), up, loopback, true, std::move(address)};
}
// Up, but with the IPv4 flag off and no address text, so it can hold the default route and still
// offer nothing to return.
InterfaceAddress v6(std::string name) { return InterfaceAddress{std::move(name), true, false, false, ""}; }

// Tab-separated column titles as in /proc/net/route; the tables below put this line before their
// rows.
const char* const titles = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Typical rows: a default route (destination and mask 0) and a subnet route.
std::string defaultRow(const std::string& iface, const char* flags = "0003", const char* metric = "100") {
    // Addresses are hexadecimal with the bytes reversed: 0101A8C0 reads from the end as C0 A8 01
    // 01, which is 192.168.1.1. In the flags, bit 1 means up and bit 2 means gateway, so 0003 is a
    // live route and 0002 one that is down.
    return iface + "\t00000000\t0101A8C0\t" + flags + "\t0\t0\t" + metric + "\t00000000\t0\t0\t0";
}
std::string subnetRow(const std::string& iface) {
    return iface + "\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0";
}

TEST(PrimaryIPv4Address, Rule) {
    const std::vector<InterfaceAddress> lanAndDocker = {
        v4("lo", "127.0.0.1", true, true), v4("docker0", "172.17.0.1"), v4("enp3s0", "192.168.1.20"),
        v6("enp3s0"), v4("wlp2s0", "10.0.0.7")};
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> interfaces;
        std::string routeTable;
        std::optional<std::string> expected;
    };
    // In the metric case the row with 600 stands first, so simply taking the first default route
    // would fail. Where the route's interface is down or has no IPv4 address, the expected value
    // comes from the name-based fallback instead.
    const Case cases[] = {
        {"default route picks its interface", lanAndDocker,
         std::string(titles) + subnetRow("enp3s0") + "\n" + defaultRow("enp3s0") + "\n", "192.168.1.20"},
        {"default route on a name outside en/eth/wl", lanAndDocker, std::string(titles) + defaultRow("docker0") + "\n",
         "172.17.0.1"},
        {"lowest metric among default routes", lanAndDocker,
         std::string(titles) + defaultRow("wlp2s0", "0003", "600") + "\n" + defaultRow("enp3s0", "0003", "100") + "\n",
         "192.168.1.20"},
        {"route marked down is not the default", lanAndDocker,
         std::string(titles) + defaultRow("docker0", "0002") + "\n", "10.0.0.7"},
        {"no default route: last en/eth/wl entry", lanAndDocker, std::string(titles) + subnetRow("enp3s0") + "\n",
         "10.0.0.7"},
        {"empty route table", lanAndDocker, "", "10.0.0.7"},
        {"garbled route table", lanAndDocker, std::string(titles) + "eth0\tzz\tyy\n\n\t\n", "10.0.0.7"},
        {"default route via a down interface falls back",
         {v4("eth0", "10.1.1.1", false), v4("eth1", "10.2.2.2")}, std::string(titles) + defaultRow("eth0") + "\n",
         "10.2.2.2"},
        {"default route via an interface with IPv6 only falls back",
         {v6("wg0"), v4("eth0", "10.2.2.2")}, std::string(titles) + defaultRow("wg0") + "\n", "10.2.2.2"},
        {"first IPv4 address of the routed interface",
         {v4("eth0", "10.0.0.1"), v4("eth0", "10.0.0.2")}, std::string(titles) + defaultRow("eth0") + "\n",
         "10.0.0.1"},
        {"loopback and down entries never count",
         {v4("lo", "127.0.0.1", true, true), v4("eth0", "10.0.0.1", false)}, "", std::nullopt},
        {"unconvertible address is skipped", {v4("eth0", "10.0.0.1"), v4("eth1", "")}, "", "10.0.0.1"},
        {"only other names", {v4("docker0", "172.17.0.1"), v4("tun0", "10.8.0.1")}, "", std::nullopt},
        {"no interfaces", {}, std::string(titles) + defaultRow("eth0") + "\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choosePrimaryIPv4(c.interfaces, c.routeTable), c.expected) << c.what;
}

// The machine's address can't be known here, so having none passes too. The loopback check shows
// that the interface listing itself works.
TEST(PrimaryIPv4Address, ThisHostGivesAnAddressOrNone) {
    auto address = primaryIPv4Address();
    if (address) {
        EXPECT_NE(*address, "127.0.0.1");
    }
    bool sawLoopback = false;
    for (const auto& entry : listInterfaceAddresses()) sawLoopback |= entry.loopback && entry.ipv4;
    EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace krv
