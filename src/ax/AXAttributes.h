// Typed attribute reads: whatever is missing, unreadable or of another type comes back absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax/Accessibility.h"

namespace krv::ax {

std::optional<std::string> textAttr(const Accessibility& ax, const AXElement& element, std::string_view attribute);
// The attribute as text, or the empty text when it is not one.
std::string textOrEmpty(const Accessibility& ax, const AXElement& element, std::string_view attribute);
std::optional<bool> boolAttr(const Accessibility& ax, const AXElement& element, std::string_view attribute);
std::optional<AXElement> elementAttr(const Accessibility& ax, const AXElement& element, std::string_view attribute);
// A list attribute whose entries are all elements; empty when missing, failing, of another type,
// or holding anything that is not an element.
std::vector<AXElement> elementList(const Accessibility& ax, const AXElement& element, std::string_view attribute);
std::vector<AXElement> children(const Accessibility& ax, const AXElement& element);
std::optional<AXElement> firstChild(const Accessibility& ax, const AXElement& element);

// The element of the first running Pro Tools, or none when it is not running.
std::optional<AXElement> proToolsApplication(const Accessibility& ax);

}  // namespace krv::ax
