// Full track names read from Pro Tools' own track list, for when its scripting interface is unavailable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax/Accessibility.h"

namespace krv::PTTrackList {

struct Snapshot {
    // One entry per row that yields a text, in row order, numbering prefix removed and trimmed.
    std::vector<std::string> names;
    // Position among all the table's children of the first row that reports itself selected.
    std::optional<int> selectedIndex;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// None when not trusted, Pro Tools is not running, the table is not found or no row yields a text.
// Blocks while the reads reach Pro Tools; call it off the main thread.
std::optional<Snapshot> read(const Accessibility& ax);

// The table described "Track List" among the direct children of the application's windows.
std::optional<AXElement> findTrackListTable(const Accessibility& ax, const AXElement& app);

// Drops a leading "12. " (or "12。 ") style prefix when its marker begins within the first 8 characters,
// then trims spaces and tabs.
std::string stripPrefix(std::string_view text);

}  // namespace krv::PTTrackList
