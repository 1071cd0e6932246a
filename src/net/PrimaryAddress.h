// The Mac's LAN address for display: the IPv4 address of the interface phones can reach.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// One entry of the interface-address list, reduced to what the rule reads.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool ipv4 = false;
    std::string address;  // numeric host text; empty when it could not be converted
};

// The rule, pure: the up, non-loopback IPv4 address of the interface that carries the default
// route in `routeTable` (the text of /proc/net/route; the lowest metric wins among several),
// else the last up, non-loopback IPv4 entry whose name starts with "en", "eth" or "wl".
std::optional<std::string> choosePrimaryIPv4(const std::vector<InterfaceAddress>& interfaces,
                                             std::string_view routeTable);

// The interface-address list of this host in enumeration order; empty when enumeration fails.
std::vector<InterfaceAddress> listInterfaceAddresses();

// The rule applied to this host's interfaces and routing table; none when nothing qualifies.
std::optional<std::string> primaryIPv4Address();

}  // namespace krv
