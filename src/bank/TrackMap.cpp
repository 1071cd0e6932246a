#include "bank/TrackMap.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace krv {
namespace {

// Horizontal tab and the UTF-8 forms of the Unicode space separators (general category Zs).
constexpr std::array<std::string_view, 18> blankSequences = {
    "\t",
    " ",
    "\xC2\xA0",                                                          // no-break space
    "\xE1\x9A\x80",                                                      // ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",      // en quad … em space
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",      // … figure space
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                      // … hair space
    "\xE2\x80\xAF",                                                      // narrow no-break space
    "\xE2\x81\x9F",                                                      // medium mathematical space
    "\xE3\x80\x80",                                                      // ideographic space
};

// The length of the blank sequence at the front of `rest`, or 0 when it does not start with one.
std::size_t blankPrefix(std::string_view rest) {
    for (std::string_view blank : blankSequences) {
        if (rest.starts_with(blank)) {
            return blank.size();
        }
    }
    return 0;
}

}  // namespace

bool isBlankName(std::string_view name) {
    while (!name.empty()) {
        const std::size_t n = blankPrefix(name);
        if (n == 0) {
            return false;
        }
        name.remove_prefix(n);
    }
    return true;
}

std::vector<std::string> trimTrailingEmpty(std::vector<std::string> names) {
    while (!names.empty() && isBlankName(names.back())) {
        names.pop_back();
    }
    return names;
}

std::vector<std::string> mergeWindow(const std::vector<std::string>& map, const std::vector<std::string>& window) {
    std::vector<std::string> merged = map;
    for (std::size_t k = std::min(map.size(), window.size()); k >= 1; --k) {
        if (std::equal(map.end() - static_cast<std::ptrdiff_t>(k), map.end(), window.begin())) {
            merged.insert(merged.end(), window.begin() + static_cast<std::ptrdiff_t>(k), window.end());
            return merged;
        }
    }
    merged.insert(merged.end(), window.begin(), window.end());
    return merged;
}

int locate(const std::vector<std::string>& map, const std::vector<std::string>& window) {
    if (window.empty() || std::all_of(window.begin(), window.end(), isBlankName)) {
        return -1;
    }
    // Blank strips after the session's last track match the empty names appended here.
    const std::size_t paddedSize = map.size() + window.size();
    auto entry = [&](std::size_t i) -> std::string_view {
        return i < map.size() ? std::string_view(map[i]) : std::string_view();
    };
    int found = -1;
    for (std::size_t i = 0; i + window.size() <= paddedSize; ++i) {
        bool same = true;
        for (std::size_t j = 0; j < window.size() && same; ++j) {
            same = entry(i + j) == window[j];
        }
        if (!same) {
            continue;
        }
        if (found >= 0) {
            return -1;
        }
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace krv
