/*
 * Finds the language tag in the environment and caches whether it is Japanese, so later changes to
 * the variables have no effect.
 */
#include "runtime/Language.h"

#include <cstdlib>

namespace krv {

bool isJapaneseTag(std::string_view tag) {
    // Only the prefix counts, and case matters: "ja_JP.UTF-8" passes, "JA" does not.
    return tag.size() >= 2 && tag.substr(0, 2) == "ja";
}

std::string preferredLanguageTag(const char* (*lookup)(const char* name)) {
    if (const char* language = lookup("LANGUAGE"); language != nullptr && *language != '\0') {
        std::string_view list(language);
        std::string_view first = list.substr(0, list.find(':'));
        // A list such as ":en" has an empty first entry and falls through to LC_ALL.
        if (!first.empty()) return std::string(first);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

bool isJa() {
    // A function-local static is initialised exactly once, thread-safely.
    static const bool japanese =
        isJapaneseTag(preferredLanguageTag([](const char* name) -> const char* { return std::getenv(name); }));
    return japanese;
}

}  // namespace krv
