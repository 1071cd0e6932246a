// The platform's interface-address enumeration, reduced to InterfaceAddress entries.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include "net/PrimaryAddress.h"

namespace krv {

std::vector<InterfaceAddress> listInterfaceAddresses() {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    // On failure nothing was allocated, so returning without freeifaddrs leaks nothing.
    if (::getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, which the family check
        // below would dereference.
        if (entry->ifa_addr == nullptr) continue;
        InterfaceAddress item;
        item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        item.ipv4 = entry->ifa_addr->sa_family == AF_INET;
        if (item.ipv4) {
            char host[1025];
            // NI_NUMERICHOST keeps this to a text conversion with no name lookup. If it fails, the
            // entry stays with an empty address, which choosePrimaryIPv4 passes over.
            if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
                0) {
                item.address = host;
            }
        }
        result.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace krv
