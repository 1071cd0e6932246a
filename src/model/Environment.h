// The receiver's configuration: environment variables only, read through an injectable lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace krv {

// Returns the variable's value, or nothing when it is not set (an empty value is a value).
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

EnvironmentLookup processEnvironment();

inline constexpr std::uint16_t defaultPhonePort = 52700;

// A decimal unsigned 16-bit number with an optional leading "+"; anything else fails.
std::optional<std::uint16_t> parsePortValue(std::string_view text);

// The phone port KRV_PORT asks for: its value when it parses, otherwise the default port, with the
// value that was turned down (set but unusable, also when empty) so the start can warn about it.
struct PhonePortSetting {
    std::uint16_t port = defaultPhonePort;
    std::optional<std::string> rejected;
};
PhonePortSetting phonePortSetting(const EnvironmentLookup& env);

// KRV_PORT when it parses, otherwise the default port.
std::uint16_t phonePortFromEnvironment(const EnvironmentLookup& env);

// True when KRV_NO_BONJOUR is present, whatever its value.
bool noBonjourFromEnvironment(const EnvironmentLookup& env);

}  // namespace krv
