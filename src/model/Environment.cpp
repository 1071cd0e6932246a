/*
 * Turns text settings from a name lookup into a port number and a flag. The real process
 * environment is just one such lookup, so the parsing never touches it directly.
 */
#include "model/Environment.h"

#include <cstdlib>

namespace krv {

EnvironmentLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::uint16_t> parsePortValue(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum small: at most 65535 * 10 + 9 is computed, which
        // fits 32 bits however long the text is. "65536" fails at its last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

PhonePortSetting phonePortSetting(const EnvironmentLookup& env) {
    PhonePortSetting setting;
    if (auto value = env("KRV_PORT")) {
        if (auto port = parsePortValue(*value)) {
            setting.port = *port;
        } else {
            setting.rejected = std::move(*value);
        }
    }
    return setting;
}

std::uint16_t phonePortFromEnvironment(const EnvironmentLookup& env) { return phonePortSetting(env).port; }

bool noBonjourFromEnvironment(const EnvironmentLookup& env) { return env("KRV_NO_BONJOUR").has_value(); }

}  // namespace krv
