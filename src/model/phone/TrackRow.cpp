/*
 * Gathers one session track from parallel lists and encodes it as a datagram. trackRowAt does the
 * bounds handling and yields a self-contained TrackRow, which buildTrackRow then encodes without
 * touching the lists. Unknown values stay optional in the row and become a 0 flag followed by zero
 * bytes, so the fields before the two texts keep fixed offsets.
 */
#include "model/phone/TrackRow.h"

#include <cstddef>

#include "model/phone/FaderValue.h"
#include "model/phone/Utf8Clamp.h"

namespace krv {
namespace {

template <class T>
T entryOr(const std::vector<T>& list, std::size_t i, T fallback) {
    return i < list.size() ? list[i] : fallback;
}

bool flagAt(const std::vector<bool>& list, std::size_t i) { return i < list.size() && list[i]; }

void appendText(Datagram& d, const std::vector<std::uint8_t>& bytes) {
    // One length byte is enough because both callers' limits, 48 and 200, are below 256.
    d.push_back(static_cast<std::uint8_t>(bytes.size()));
    d.insert(d.end(), bytes.begin(), bytes.end());
}

}  // namespace

TrackRow trackRowAt(int i, const SessionLists& lists) {
    TrackRow row;
    row.index = i;
    // Stops before the cast below, which would wrap a negative index. The row keeps its index and
    // otherwise its defaults.
    if (i < 0) {
        return row;
    }
    const auto t = static_cast<std::size_t>(i);
    row.fader = entryOr(lists.sessFaders, t, std::optional<double>());
    row.mute = flagAt(lists.sessMutes, t);
    row.solo = flagAt(lists.sessSolos, t);
    row.record = flagAt(lists.sessRecs, t);
    row.colour = entryOr(lists.trackMapColors, t, std::optional<std::uint32_t>());
    row.inputMonitor = flagAt(lists.trackMapInputMon, t);
    row.select = flagAt(lists.sessSelects, t);
    if (t < lists.trackMapFull.size()) {
        row.name = lists.trackMapFull[t];
    } else if (t < lists.trackMap.size()) {
        row.name = lists.trackMap[t];
    }
    row.comment = entryOr(lists.trackMapComments, t, std::string());
    return row;
}

Datagram buildTrackRow(const TrackRow& row) {
    // The 16 is 14 bytes of fixed fields plus the two text length bytes; with both limits added it
    // is the largest payload, so the buffer need not grow.
    Datagram d = frameHeader(FeedbackType::trackRow, 16 + trackRowNameLimit + trackRowCommentLimit);
    appendU16(d, static_cast<unsigned>(row.index) & 0xFFFF);
    d.push_back(row.fader ? 1 : 0);
    // Written even when unknown, to hold the offsets; only the flag before it tells a fader at the
    // bottom from an unknown one.
    appendU16(d, row.fader ? value14(*row.fader) : 0);
    d.push_back(row.mute ? 1 : 0);
    d.push_back(row.solo ? 1 : 0);
    d.push_back(row.record ? 1 : 0);
    const std::uint32_t c = row.colour.value_or(0);
    d.push_back(row.colour ? 1 : 0);
    d.push_back(static_cast<std::uint8_t>((c >> 16) & 0xFF));
    d.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    d.push_back(static_cast<std::uint8_t>(c & 0xFF));
    d.push_back(row.inputMonitor ? 1 : 0);
    d.push_back(row.select ? 1 : 0);
    appendText(d, utf8ClampName(row.name, trackRowNameLimit));
    // Comments may span lines: only malformed UTF-8 is replaced there.
    appendText(d, utf8Clamp(row.comment, trackRowCommentLimit));
    return d;
}

}  // namespace krv
