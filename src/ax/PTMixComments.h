// Channel-strip comments read from Pro Tools' Mix window.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ax/Accessibility.h"

namespace krv::PTMixComments {

// Full track name → that strip's comment (possibly empty).
using Comments = std::map<std::string, std::string>;

// The walk reads the window at depth 0 and stops below this depth, bounding the requests on large sessions.
inline constexpr int maxWalkDepth = 12;

// None when knownNames is empty (no request made), not trusted, Pro Tools not running, no Mix window,
// or no strip recognised. Blocks while the reads reach Pro Tools; call it off the main thread.
std::optional<Comments> read(const Accessibility& ax, const std::vector<std::string>& knownNames);

// The first window whose title begins with "ミックス" or "Mix".
std::optional<AXElement> findMixWindow(const Accessibility& ax, const AXElement& app);

}  // namespace krv::PTMixComments
