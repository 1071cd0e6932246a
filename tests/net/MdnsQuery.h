// A tiny one-shot mDNS query (legacy unicast: sent from an ordinary port, answered to it) and the
// parsing of the records that come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace krv::test {

inline constexpr std::uint16_t typePTR = 12;
inline constexpr std::uint16_t typeSRV = 33;

struct ResourceRecord {
    std::string name;
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;  // 0: a goodbye, the record is gone
    std::string ptr;  // PTR target
    std::uint16_t srvPort = 0;
    std::string srvTarget;
};

std::vector<std::uint8_t> buildQuery(std::uint16_t id, const std::string& name, std::uint16_t type);

// Answer and additional records of a response with the given id; none when it is not one.
std::optional<std::vector<ResourceRecord>> parseResponse(std::span<const std::uint8_t> bytes, std::uint16_t id);

// Sends the query to 224.0.0.251:5353 on the socket's interface (fd set up by the caller inside
// the querying namespace), repeating every half second, until a response answers it or the
// deadline passes; returns that response's records.
std::optional<std::vector<ResourceRecord>> queryOnce(int fd, const std::string& name, std::uint16_t type,
                                                     std::chrono::milliseconds deadline);

}  // namespace krv::test
