// The activity-log wording of the browser remote.
#pragma once

#include <cstdint>
#include <string>

namespace krv {

// Each function returns one finished log line and logs nothing itself; callers pass in the varying
// part, such as an address, a port or an error text, just as it should appear.
std::string browserRemoteAddressLine(const std::string& url);
std::string browserRemoteBindFailedLine(const std::string& address, std::uint16_t port, const std::string& error);
std::string browserRemoteStoppedLine();
std::string browserRemoteUnavailableLine(const std::string& why);
std::string browserRemoteWaitingLine();
std::string wrongTokenLine(const std::string& ip);
std::string wrongTokensSlowedLine(const std::string& ip);
std::string browserConnectedLine(const std::string& ip);
std::string browserLeftLine(const std::string& ip);

}  // namespace krv
