// The process-wide language choice and the one way messages pick their wording.
#pragma once

#include <string>
#include <string_view>

namespace krv {

// True when the user's first preferred language is Japanese. Decided once, on first read,
// from LANGUAGE (first colon-separated entry), LC_ALL, LC_MESSAGES, LANG: the first non-empty one.
// Safe to call from any thread; concurrent first reads all see the same value.
bool isJa();

// The rule behind isJa, for a given preferred-language tag ("ja_JP.UTF-8", "en_US", "", "C").
bool isJapaneseTag(std::string_view tag);

// Picks the preferred-language tag from the variables above; getenv-like lookup injected for tests.
std::string preferredLanguageTag(const char* (*lookup)(const char* name));

// Builds the wording for the current language: bi("日本語", "English").
inline std::string bi(std::string_view ja, std::string_view en) {
    return std::string(isJa() ? ja : en);
}

}  // namespace krv
