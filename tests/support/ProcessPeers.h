// Small pieces every test that runs the receiver and the simulator as processes needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krv::test {

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeUdpPort();
// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeTcpPort();

// True for the first line of a sanitizer's report (not its informational lines).
bool isSanitizerReport(const std::string& line);

// One command on the simulator's control socket and its reply line; nothing when the socket cannot
// be reached or does not answer within 5 s.
std::optional<std::string> controlOnce(const std::string& socketPath, const std::string& command);

}  // namespace krv::test
