// One session track as a row of the phone's per-track table (type 27).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/phone/PhoneFrame.h"

namespace krv {

inline constexpr int trackRowNameLimit = 48;
inline constexpr int trackRowCommentLimit = 200;

// The values one row carries; absent fader or colour means unknown.
struct TrackRow {
    int index = 0;
    std::optional<double> fader;
    bool mute = false;
    bool solo = false;
    bool record = false;
    std::optional<std::uint32_t> colour;
    bool inputMonitor = false;
    bool select = false;
    std::string name;
    std::string comment;
};

// The session lists a row is read from (the model's fields of the same names). They may differ in
// length from the map and from each other: an index beyond a list reads as unknown, off or empty.
struct SessionLists {
    const std::vector<std::string>& trackMap;
    const std::vector<std::string>& trackMapFull;
    const std::vector<std::optional<std::uint32_t>>& trackMapColors;
    const std::vector<bool>& trackMapInputMon;
    const std::vector<std::string>& trackMapComments;
    const std::vector<std::optional<double>>& sessFaders;
    const std::vector<bool>& sessMutes;
    const std::vector<bool>& sessSolos;
    const std::vector<bool>& sessRecs;
    const std::vector<bool>& sessSelects;
};

// The row of session index i. The name is the full name whenever the full-name list reaches i, even
// when that entry is empty; otherwise the four-character map name.
TrackRow trackRowAt(int i, const SessionLists& lists);

// Type 27: index, fader known + value14, mute, solo, record, colour known + red, green, blue, input
// monitor, select, then the name (≤ 48 bytes) and the comment (≤ 200 bytes), each behind its length.
Datagram buildTrackRow(const TrackRow& row);

inline Datagram buildTrackRow(int i, const SessionLists& lists) { return buildTrackRow(trackRowAt(i, lists)); }

}  // namespace krv
