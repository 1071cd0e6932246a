// The activity-log wording of the phone link's start: UDP socket and DNS-SD advertisement.
#pragma once

#include <cstdint>
#include <string>

#include "net/DNSSDPublisher.h"
#include "runtime/Result.h"

namespace krv {

std::string udpListeningLine(std::uint16_t port);
// Names the port; when another process holds it, says that the receiver waits for it.
std::string udpFailedLine(const Error& error, std::uint16_t port);
// True for the bind failure that means another process (most likely another receiver) holds the port.
bool portHeldElsewhere(const Error& error);
// KRV_PORT held `value`, which is not a port: the default is used instead.
std::string portRejectedLine(const std::string& value, std::uint16_t fallback);
std::string bonjourAdvertisingLine(const std::string& name);
std::string bonjourRenamedLine(const std::string& oldName, const std::string& newName);
std::string bonjourFailedLine(const std::string& error, DNSSDRecovery recovery);
std::string bonjourOffLine();

}  // namespace krv
