/*
 * Chooses the address in two stages: the route table text names an interface, then the interface
 * list supplies its address. If no default route is found, or its interface has no usable entry,
 * LAN-like names decide. Only primaryIPv4Address reads the live system; the rest works on its
 * arguments.
 */
#include "net/PrimaryAddress.h"

#include <fstream>
#include <limits>
#include <stdexcept>
#include <sstream>

namespace krv {

namespace {

bool qualifies(const InterfaceAddress& entry) {
    return entry.up && !entry.loopback && entry.ipv4 && !entry.address.empty();
}

bool isLanName(std::string_view name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

// The interface of the default route (destination and mask 0, route up) with the lowest metric.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable) {
    constexpr unsigned long routeUp = 0x1;
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // column titles
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
        try {
            // Both fields are hexadecimal, and comparing with zero makes their byte order
            // irrelevant. Destination 0001A8C0 is skipped, 00000000 with mask 00000000 goes on.
            if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0) continue;
            if ((std::stoul(flags, nullptr, 16) & routeUp) == 0) continue;
            unsigned long m = std::stoul(metric);
            // On equal metrics the earlier line stays; metrics 600, 100, 100 select the second
            // route.
            if (!best || m < bestMetric) {
                best = iface;
                bestMetric = m;
            }
        } catch (const std::exception&) {
            // stoul throws on text that is not a number or is out of range; only that line is
            // dropped.
            continue;
        }
    }
    return best;
}

}  // namespace

std::optional<std::string> choosePrimaryIPv4(const std::vector<InterfaceAddress>& interfaces,
                                             std::string_view routeTable) {
    if (auto routed = defaultRouteInterface(routeTable)) {
        for (const auto& entry : interfaces) {
            if (entry.name == *routed && qualifies(entry)) return entry.address;
        }
    }
    std::optional<std::string> result;
    for (const auto& entry : interfaces) {
        // No early return, so a later match replaces an earlier one.
        if (qualifies(entry) && isLanName(entry.name)) result = entry.address;
    }
    return result;
}

// If the route file cannot be opened, the text stays empty and the choice falls to interface
// names.
std::optional<std::string> primaryIPv4Address() {
    std::ifstream file("/proc/net/route");
    std::stringstream routes;
    routes << file.rdbuf();
    return choosePrimaryIPv4(listInterfaceAddresses(), routes.str());
}

}  // namespace krv
