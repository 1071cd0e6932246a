// Finding the receiver by its DNS-SD service "_korvanenet._udp" in "local".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krv::phone {

struct DiscoveredReceiver {
  std::string name;  // DNS-SD instance name
  std::string host;  // numeric address; IPv6 link-local with "%interface"
  std::uint16_t port = 0;
};

struct DiscoveryOutcome {
  std::optional<DiscoveredReceiver> receiver;
  std::string error;  // why nothing was found
};

// Blocks up to `timeoutSeconds`. `wantedName` empty takes the first service that resolves.
DiscoveryOutcome discoverReceiver(const std::string& wantedName, double timeoutSeconds);

}  // namespace krv::phone
