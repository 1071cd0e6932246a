/*
 * Turns a strip display's text into a mode code, and a code into a readable name.
 */
#include "hui/AutoModeText.h"

#include <array>
#include <utility>

#include "runtime/Language.h"

namespace krv {

std::string_view trimDisplayText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    // A view into the caller's characters, valid only as long as they are.
    return text.substr(first, last - first + 1);
}

std::optional<AutoModeCode> parseAutoModeText(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, AutoModeCode>, 9> displays{{
        {"Read", 1}, {"Tch", 2}, {"Ltch", 3}, {"Wrt", 4}, {"Off", 5},
        {"TRd", 9}, {"TTch", 10}, {"TLch", 11}, {"TWrt", 12},
    }};
    const std::string_view trimmed = trimDisplayText(text);
    for (const auto& [display, code] : displays) {
        // Case matters: " Tch " gives 2, but "tch" gives nothing.
        if (trimmed == display) return code;
    }
    return std::nullopt;
}

std::string autoModeName(AutoModeCode code) {
    static constexpr std::array<std::string_view, 8> baseNames{"", "read", "touch", "latch", "write", "off", "", ""};
    // The mask keeps the index within the eight entries, whatever the code. Code 10 gives index 2
    // and has bit 8 set, so it reads "trim+touch"; 0, 6, 7 and 8 come out as unknown.
    const std::string_view base = baseNames[code & 0x07];
    if (base.empty()) return bi("不明", "unknown");
    return (code & 0x08) != 0 ? "trim+" + std::string(base) : std::string(base);
}

}  // namespace krv
