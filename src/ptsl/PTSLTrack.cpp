/*
 * Turns the JSON answer of a track-list command into PTSLTrack values. Control runs from
 * decodeTrackList through decodeTrack for each entry to small readers that each fetch one value by
 * key. Values of an unexpected type do not raise errors: text falls back to empty, flags to false
 * and a track index to its place in the list. The functions keep no state between calls, so they
 * can be called in any order.
 */
#include "ptsl/PTSLTrack.h"

#include <array>
#include <cmath>
#include <optional>

namespace krv {

namespace {

using nlohmann::json;

// The value under the snake-case key, else under the camel-case key; null when neither is there
// (or the holder is not an object).
const json* lookup(const json& object, std::string_view snakeKey, std::string_view camelKey) {
    if (!object.is_object()) return nullptr;
    // Presence decides, not content: a snake-case key holding null is returned as it is, and the
    // camel-case key is not tried.
    if (auto it = object.find(snakeKey); it != object.end()) return &*it;
    if (auto it = object.find(camelKey); it != object.end()) return &*it;
    return nullptr;
}

// The integer a JSON number stands for: whole numbers as they are, fractions cut toward zero.
std::optional<std::int64_t> integerValue(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The limit lies just under 2^63 (about 9.223e18), because casting a double outside the
        // int64 range is undefined behaviour; NaN and infinities are turned away for the same
        // reason.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// Text is compared by prefix, so a longer name that begins with a listed one also matches. Other
// values go through integerValue: 2.0 matches 2, while a Boolean or null gives no number and so no
// match. Text holding digits, such as "2", is not converted.
template <class Prefixes, class Numbers>
bool attributeMatches(const json& attributes, std::string_view snakeKey, std::string_view camelKey,
                      const Prefixes& prefixes, const Numbers& numbers) {
    const json* value = lookup(attributes, snakeKey, camelKey);
    if (value == nullptr) return false;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        for (std::string_view prefix : prefixes) {
            if (std::string_view(text).starts_with(prefix)) return true;
        }
        return false;
    }
    const auto number = integerValue(*value);
    if (!number) return false;
    for (std::int64_t wanted : numbers) {
        if (*number == wanted) return true;
    }
    return false;
}

std::string textOf(const json& entry, std::string_view key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// An index stated as a whole number; a fraction is not an index.
std::optional<std::int64_t> indexOf(const json& entry) {
    auto it = entry.find("index");
    if (it == entry.end()) return std::nullopt;
    if (it->is_number_float()) {
        const double number = it->get<double>();
        // 3.0 passes and becomes 3; 3.5 gives no index, so decodeTrack uses the position instead
        // of a truncated 3.
        if (std::trunc(number) != number) return std::nullopt;
    }
    return integerValue(*it);
}

}  // namespace

bool attributeIsSet(const json& attributes, std::string_view snakeKey, std::string_view camelKey) {
    static constexpr std::array<std::string_view, 4> prefixes = {"SetExplicitly", "SetImplicitly",
                                                                 "TAState_SetExplicitly", "TAState_SetImplicitly"};
    static constexpr std::array<std::int64_t, 3> numbers = {2, 3, 4};
    return attributeMatches(attributes, snakeKey, camelKey, prefixes, numbers);
}

bool attributeIsExplicitlySet(const json& attributes, std::string_view snakeKey, std::string_view camelKey) {
    static constexpr std::array<std::string_view, 2> prefixes = {"SetExplicitly", "TAState_SetExplicitly"};
    // 3 is left out here but accepted by attributeIsSet, just as "SetImplicitly" is.
    static constexpr std::array<std::int64_t, 2> numbers = {2, 4};
    return attributeMatches(attributes, snakeKey, camelKey, prefixes, numbers);
}

bool boolValue(const json& attributes, std::string_view snakeKey, std::string_view camelKey) {
    const json* value = lookup(attributes, snakeKey, camelKey);
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    // Compared as a double, so 0.5 counts as true, whereas integerValue would cut it to 0.
    if (value->is_number()) return value->get<double>() != 0.0;
    return false;
}

PTSLTrack decodeTrack(const json& entry, std::size_t position) {
    PTSLTrack track;
    // Positions start at 0 and the substitute at 1: the first entry without a usable index gets 1.
    // Nothing here keeps a substitute from equalling an index stated by another entry.
    track.index = indexOf(entry).value_or(static_cast<std::int64_t>(position) + 1);
    track.name = textOf(entry, "name");
    track.colorHex = textOf(entry, "color");
    const json* found = lookup(entry, "track_attributes", "trackAttributes");
    // Static so that the reference below stays valid; with this empty object each flag reader
    // finds no key and returns false.
    static const json noAttributes = json::object();
    const json& attributes = found != nullptr && found->is_object() ? *found : noAttributes;
    track.isSelected = attributeIsSet(attributes, "is_selected", "isSelected");
    // The stricter reader: an implicit state leaves this flag false, though it would set
    // isSelected, isHidden or isInactive.
    track.isInputMonitoringOn = attributeIsExplicitlySet(attributes, "is_input_monitoring_on", "isInputMonitoringOn");
    track.isHidden = attributeIsSet(attributes, "is_hidden", "isHidden");
    track.isInactive = attributeIsSet(attributes, "is_inactive", "isInactive");
    track.isMuted = boolValue(attributes, "is_muted", "isMuted");
    track.isSoloed = boolValue(attributes, "is_soloed", "isSoloed");
    track.isRecordEnabled = boolValue(attributes, "is_record_enabled", "isRecordEnabled");
    return track;
}

std::vector<PTSLTrack> decodeTrackList(const json& response) {
    const json* list = lookup(response, "track_list", "trackList");
    if (list == nullptr || !list->is_array()) return {};
    for (const json& entry : *list) {
        // One entry that is not an object discards the whole list. Checking before decoding means
        // callers never get a partial list with tracks silently left out.
        if (!entry.is_object()) return {};
    }
    std::vector<PTSLTrack> tracks;
    tracks.reserve(list->size());
    for (std::size_t position = 0; position < list->size(); ++position) {
        tracks.push_back(decodeTrack((*list)[position], position));
    }
    return tracks;
}

}  // namespace krv
