// One track of Pro Tools' track list, decoded from the JSON of the track-list command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace krv {

struct PTSLTrack {
    std::int64_t index = 0;
    std::string name;
    std::string colorHex;
    bool isSelected = false;
    bool isInputMonitoringOn = false;
    bool isHidden = false;
    bool isInactive = false;
    bool isMuted = false;
    bool isSoloed = false;
    bool isRecordEnabled = false;

    bool operator==(const PTSLTrack&) const = default;
};

// One entry of the list; position (0-based) stands in for a missing index.
PTSLTrack decodeTrack(const nlohmann::json& entry, std::size_t position);

// The "track_list" (or "trackList") array of a track-list answer; anything but an array of
// objects counts as an empty list.
std::vector<PTSLTrack> decodeTrackList(const nlohmann::json& response);

// Readers of one attribute of a "track_attributes" object; the camel-case key is tried only when
// the snake-case key is absent.
// Set explicitly or implicitly: "SetExplicitly", "SetImplicitly" (with or without "TAState_"), 2, 3, 4.
bool attributeIsSet(const nlohmann::json& attributes, std::string_view snakeKey, std::string_view camelKey);
// Set explicitly only: "SetExplicitly", "TAState_SetExplicitly", 2, 4.
bool attributeIsExplicitlySet(const nlohmann::json& attributes, std::string_view snakeKey,
                              std::string_view camelKey);
// A JSON Boolean, or a number that is not zero.
bool boolValue(const nlohmann::json& attributes, std::string_view snakeKey, std::string_view camelKey);

}  // namespace krv
