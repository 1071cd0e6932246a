// The key of one phone client: its transport and the raw bytes of its address, compared as bytes.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace krv {

// Which link a client talks over; a client of one transport never matches a client of another,
// even from the same address and port.
enum class Transport : std::uint8_t { udp = 0, webSocket = 1 };

// Made from the address the receive call (or accept) reported, without formatting it: the key is
// built for every datagram, and text is needed only for the log and the window.
struct ClientKey {
    Transport transport = Transport::udp;
    std::uint8_t reserved = 0;           // keeps the layout free of padding, so keys compare as bytes
    std::uint16_t port = 0;              // host byte order
    std::uint32_t scope = 0;             // IPv6 scope (interface) of a link-local address, else 0
    std::array<std::uint8_t, 16> address{};  // IPv6; an IPv4 address in its mapped form ::ffff:a.b.c.d

    // Byte order, not address order: the registry needs only some strict order, and this one is one
    // memcmp of 24 bytes.
    friend bool operator==(const ClientKey& a, const ClientKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    friend bool operator<(const ClientKey& a, const ClientKey& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

    // From a sockaddr_in6 or sockaddr_in of `length` bytes; none for any other family or a short length.
    static std::optional<ClientKey> fromSocketAddress(const void* address, std::uint32_t length,
                                                      Transport transport = Transport::udp);
    // From numeric host text ("::ffff:127.0.0.1", "10.0.0.7", "fe80::1%2") and a port; none when unreadable.
    static std::optional<ClientKey> fromText(std::string_view host, std::uint16_t port,
                                             Transport transport = Transport::udp);

    // The numeric host text, as the platform's numeric address-to-text conversion writes it.
    std::string hostText() const;
    // "{host}:{port}", the name the log and the window show.
    std::string text() const;
    // 127.0.0.0/8 (also in mapped form) or ::1: only this machine's own processes send from there.
    bool isLoopback() const;
};

static_assert(sizeof(ClientKey) == 24 && std::has_unique_object_representations_v<ClientKey>,
              "ClientKey is compared with memcmp");

}  // namespace krv
