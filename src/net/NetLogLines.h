// The activity-log wording of the phone link's start: UDP socket and DNS-SD advertisement.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Result.h"

namespace krv {

std::string udpListeningLine(std::uint16_t port);
std::string udpFailedLine(const Error& error);
std::string bonjourAdvertisingLine(const std::string& name);
std::string bonjourRenamedLine(const std::string& oldName, const std::string& newName);
std::string bonjourFailedLine(const std::string& error);
std::string bonjourOffLine();

}  // namespace krv
