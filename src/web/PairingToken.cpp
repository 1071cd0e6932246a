/*
 * Makes and checks the secret carried in the page address, and takes request targets apart to find
 * it. The server splits a target with targetPath, pulls the token out with queryValue and hands it
 * to tokenMatches; a token read back from the settings must pass isWellFormedToken first. Nothing
 * here keeps state between calls.
 */
#include "web/PairingToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace krv {

std::optional<std::string> newPairingToken() {
    std::array<std::uint8_t, 16> bits{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from filled.
    while (filled < bits.size()) {
        ssize_t got = ::getrandom(bits.data() + filled, bits.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (std::uint8_t byte : bits) {
        // High half first: the byte 0xA7 becomes "a7".
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0x0F]);
    }
    return token;
}

bool isWellFormedToken(std::string_view token) {
    if (token.size() != 32) return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool tokenMatches(std::string_view given, std::string_view expected) {
    // An empty expected token matches nothing, not even an empty given one.
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string queryValue(std::string_view target, std::string_view name) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos) return {};
    std::string_view query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view pair = query.substr(0, end);
        auto equals = pair.find('=');
        // The first pair with an equals sign wins, its value returned without percent-decoding:
        // "/ws?t&t=ab" gives "ab".
        if (pair.substr(0, equals) == name && equals != std::string_view::npos) {
            return std::string(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace krv
