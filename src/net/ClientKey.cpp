/*
 * Converts socket addresses and numeric host text into client keys, and keys back into text. Both
 * ways in end in fromSocketAddress, which stores IPv4 in mapped form, so a phone gets the same key
 * through an IPv4 socket as through a dual-stack IPv6 one. The way out rebuilds an IPv6 socket
 * address from the key.
 */
#include "net/ClientKey.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace krv {

namespace {

constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

sockaddr_in6 socketAddress(const ClientKey& key) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(key.port);
    a.sin6_scope_id = key.scope;
    std::memcpy(&a.sin6_addr, key.address.data(), key.address.size());
    return a;
}

}  // namespace

std::optional<ClientKey> ClientKey::fromSocketAddress(const void* address, std::uint32_t length, Transport transport) {
    if (length < sizeof(sa_family_t)) return std::nullopt;
    sa_family_t family;
    // Copied out rather than read through a cast, since the caller's buffer may not be aligned for
    // a sockaddr.
    std::memcpy(&family, static_cast<const char*>(address) + offsetof(sockaddr, sa_family), sizeof family);
    ClientKey key;
    key.transport = transport;
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a;
        std::memcpy(&a, address, sizeof a);
        key.port = ntohs(a.sin6_port);
        key.scope = a.sin6_scope_id;
        std::memcpy(key.address.data(), &a.sin6_addr, key.address.size());
        return key;
    }
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in a;
        std::memcpy(&a, address, sizeof a);
        key.port = ntohs(a.sin_port);
        std::memcpy(key.address.data(), mappedPrefix.data(), mappedPrefix.size());
        std::memcpy(key.address.data() + mappedPrefix.size(), &a.sin_addr, 4);
        return key;
    }
    return std::nullopt;
}

std::optional<ClientKey> ClientKey::fromText(std::string_view host, std::uint16_t port, Transport transport) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // Numeric only, so a host name fails at once instead of waiting on a DNS lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    // The key holds its own copy of the bytes, so the list can be freed before returning.
    auto key = fromSocketAddress(found->ai_addr, static_cast<std::uint32_t>(found->ai_addrlen), transport);
    ::freeaddrinfo(found);
    return key;
}

std::string ClientKey::hostText() const {
    const sockaddr_in6 a = socketAddress(*this);
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        // Empty text means the conversion failed; text() then yields just ":port".
        return {};
    }
    return host;
}

std::string ClientKey::text() const { return hostText() + ":" + std::to_string(port); }

bool ClientKey::isLoopback() const {
    static constexpr std::array<std::uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (address == v6Loopback) return true;
    return std::memcmp(address.data(), mappedPrefix.data(), mappedPrefix.size()) == 0 && address[12] == 127;
}

}  // namespace krv
