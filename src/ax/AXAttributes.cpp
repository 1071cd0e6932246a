/*
 * Reads accessibility attributes as typed values, so callers need not inspect result codes or
 * value kinds. Each reader copies the attribute through the backend, then turns a failed call or a
 * value of another kind into nullopt or an empty result. The child helpers build on elementList,
 * and proToolsApplication supplies an element to start from.
 */
#include "ax/AXAttributes.h"

#include "ax/AXVocabulary.h"

namespace krv::ax {

std::optional<std::string> textAttr(const Accessibility& ax, const AXElement& element, std::string_view attribute) {
    AXResult result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return std::nullopt;
    // Returns a copy, because the pointer refers to a value held by the local result.
    if (const std::string* text = result.value().text()) return *text;
    return std::nullopt;
}

// Merges a missing attribute with an empty one; use textAttr where the difference matters.
std::string textOrEmpty(const Accessibility& ax, const AXElement& element, std::string_view attribute) {
    return textAttr(ax, element, attribute).value_or(std::string());
}

std::optional<bool> boolAttr(const Accessibility& ax, const AXElement& element, std::string_view attribute) {
    AXResult result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return std::nullopt;
    // An attribute that reads false stays distinct from one that could not be read.
    if (const bool* flag = result.value().boolean()) return *flag;
    return std::nullopt;
}

std::optional<AXElement> elementAttr(const Accessibility& ax, const AXElement& element, std::string_view attribute) {
    AXResult result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return std::nullopt;
    // A null element counts as absent, so a returned element is never null.
    if (const AXElement* found = result.value().element(); found != nullptr && !found->isNull()) return *found;
    return std::nullopt;
}

// An empty vector can mean a failed read, a value that is no list, or a list without entries.
// Order is kept.
std::vector<AXElement> elementList(const Accessibility& ax, const AXElement& element, std::string_view attribute) {
    AXResult result = ax.copyAttributeValue(element, attribute);
    if (!result.ok()) return {};
    const AXValue::List* list = result.value().list();
    if (list == nullptr) return {};
    std::vector<AXElement> elements;
    elements.reserve(list->size());
    for (const AXValue& entry : *list) {
        const AXElement* item = entry.element();
        // Like a typed cast of the whole array: one foreign entry spoils the list.
        if (item == nullptr || item->isNull()) return {};
        elements.push_back(*item);
    }
    return elements;
}

std::vector<AXElement> children(const Accessibility& ax, const AXElement& element) {
    return elementList(ax, element, childrenAttribute);
}

// Reads the whole list first, so an unusable later sibling also makes this return nullopt.
std::optional<AXElement> firstChild(const Accessibility& ax, const AXElement& element) {
    std::vector<AXElement> kids = children(ax, element);
    if (kids.empty()) return std::nullopt;
    return kids.front();
}

std::optional<AXElement> proToolsApplication(const Accessibility& ax) {
    std::vector<ProcessID> running = ax.runningApplications(proToolsBundleIdentifier);
    if (running.empty()) return std::nullopt;
    // With several instances running, the first one the backend lists is used.
    return ax.applicationElement(running.front());
}

}  // namespace krv::ax
