// The track map's pure window functions: trimming, joining bank windows, and finding a window in the map.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv {

// True when the name holds nothing but Unicode space separators and horizontal tabs (or nothing at all).
// Line breaks are not blank: a name that shows one is a real name.
bool isBlankName(std::string_view name);

// Drops blank names from the end of the list; blank names before the last real one stay.
std::vector<std::string> trimTrailingEmpty(std::vector<std::string> names);

// Joins a bank window onto the map, overlapping the largest run where the map's tail equals the
// window's head (exact text). Equal names on both sides of a bank boundary are therefore taken as an
// overlap, which is the price of matching by four-character names.
std::vector<std::string> mergeWindow(const std::vector<std::string>& map, const std::vector<std::string>& window);

// The session index at which the window sits in the map, or -1 when it is not found, found at more
// than one place, empty, or blank throughout. The window may run past the map's end by blank strips.
int locate(const std::vector<std::string>& map, const std::vector<std::string>& window);

}  // namespace krv
