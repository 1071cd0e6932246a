// The browser remote's pairing token: what a page address carries so that only someone who saw the
// address (the window, its QR code, the log) can drive the receiver from a browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krv {

// 128 random bits from the kernel, as 32 lower-case hex digits; none when no randomness is available.
std::optional<std::string> newPairingToken();

// A kept token read back from the settings: 32 hex digits, nothing else.
bool isWellFormedToken(std::string_view token);

// Compares in time that depends only on the lengths, so response times do not leak a prefix.
bool tokenMatches(std::string_view given, std::string_view expected);

// The value of `name` in the query of a request target ("/ws?t=abc" → "abc"); empty when absent.
std::string queryValue(std::string_view target, std::string_view name);

// The path of a request target, without its query.
std::string_view targetPath(std::string_view target);

}  // namespace krv
