/*
 * Reads the track names and the selected row from the Track List table of Pro Tools. The reader
 * finds the application, then the table, then takes each row's text and strips the short numbering
 * prefix in front of the name. Every failed step on the way yields no snapshot, while an
 * unreadable row is merely skipped.
 */
#include "ax/PTTrackList.h"

#include <utf8proc.h>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"

namespace krv::PTTrackList {
namespace {

constexpr std::string_view ideographicMarker = "\xE3\x80\x82 ";  // "。 "
constexpr std::string_view asciiMarker = ". ";
constexpr std::size_t prefixWindow = 8;  // characters

// User-perceived characters (grapheme clusters) in the first `bytes` bytes, counted as the
// track list displays them; invalid UTF-8 counts byte by byte.
std::size_t charactersBefore(std::string_view text, std::size_t bytes) {
    std::size_t count = 0;
    std::size_t offset = 0;
    // A negative value means no preceding character, so the next code point always starts a new
    // one.
    utf8proc_int32_t previous = -1;
    // Must persist across iterations: utf8proc uses it for sequences longer than a pair, such as
    // flags and joined emoji.
    utf8proc_int32_t state = 0;
    while (offset < bytes) {
        utf8proc_int32_t codepoint = 0;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                       static_cast<utf8proc_ssize_t>(bytes - offset), &codepoint);
        if (length <= 0) {
            ++count;
            ++offset;
            previous = -1;
            continue;
        }
        // A letter followed by a combining accent has no break between them and counts once.
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) ++count;
        previous = codepoint;
        offset += static_cast<std::size_t>(length);
    }
    return count;
}

std::optional<std::string_view> afterMarker(std::string_view text, std::string_view marker) {
    std::size_t at = text.find(marker);
    // The limit is in characters, not bytes: in "トラック1。 Bass" the marker sits at byte 13 but after
    // 5 characters, so it is accepted. The test for npos must come first, as the count would
    // otherwise run past the text.
    if (at == std::string_view::npos || charactersBefore(text, at) >= prefixWindow) return std::nullopt;
    // A view into the caller's text, valid only as long as that text.
    return text.substr(at + marker.size());
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    // For " Bass\t" first is 1 and last is 4, which gives the 4 characters of "Bass".
    return text.substr(first, last - first + 1);
}

// The text a row shows: its first cell's first element's value, else that element's title.
std::optional<std::string> rowText(const Accessibility& ax, const AXElement& row) {
    std::optional<AXElement> cell = ax::firstChild(ax, row);
    if (!cell) return std::nullopt;
    std::optional<AXElement> content = ax::firstChild(ax, *cell);
    if (!content) return std::nullopt;
    if (auto value = ax::textAttr(ax, *content, ax::valueAttribute)) return value;
    return ax::textAttr(ax, *content, ax::titleAttribute);
}

}  // namespace

std::string stripPrefix(std::string_view text) {
    std::string_view rest = text;
    // The ASCII marker is tried only if this one is absent or too far in. "12. Bass" has ". "
    // after 2 characters and becomes "Bass"; "Lead Vocal. Dbl" has it after 10 and stays whole.
    if (auto after = afterMarker(text, ideographicMarker)) {
        rest = *after;
    } else if (auto afterAscii = afterMarker(text, asciiMarker)) {
        rest = *afterAscii;
    }
    return std::string(trimSpacesAndTabs(rest));
}

std::optional<AXElement> findTrackListTable(const Accessibility& ax, const AXElement& app) {
    for (const AXElement& window : ax::elementList(ax, app, ax::windowsAttribute)) {
        for (const AXElement& child : ax::children(ax, window)) {
            // Only direct children of a window are examined, and the description is requested just
            // for tables.
            if (ax::textAttr(ax, child, ax::roleAttribute) == ax::tableRole &&
                ax::textAttr(ax, child, ax::descriptionAttribute) == "Track List") {
                return child;
            }
        }
    }
    return std::nullopt;
}

std::optional<Snapshot> read(const Accessibility& ax) {
    if (!ax.isProcessTrusted()) return std::nullopt;
    std::optional<AXElement> app = ax::proToolsApplication(ax);
    if (!app) return std::nullopt;
    std::optional<AXElement> table = findTrackListTable(ax, *app);
    if (!table) return std::nullopt;

    Snapshot snapshot;
    std::vector<AXElement> rows = ax::children(ax, *table);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Children with another role, or with no readable role, are not tracks.
        if (ax::textAttr(ax, rows[k], ax::roleAttribute) != ax::rowRole) continue;
        std::optional<std::string> text = rowText(ax, rows[k]);
        if (!text) continue;
        snapshot.names.push_back(stripPrefix(*text));
        // The first selected row wins, and later rows are then not asked. A missing attribute
        // counts as not selected.
        if (!snapshot.selectedIndex && ax::boolAttr(ax, rows[k], ax::selectedAttribute) == true) {
            snapshot.selectedIndex = static_cast<int>(k);
        }
    }
    if (snapshot.names.empty()) return std::nullopt;
    return snapshot;
}

}  // namespace krv::PTTrackList
