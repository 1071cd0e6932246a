/*
 * Wraps element handles, in order and nulls included, into one list value, and turns read errors
 * into fixed texts.
 */
#include "ax/Accessibility.h"

namespace krv {

AXValue AXValue::elements(const std::vector<AXElement>& elements) {
    List list;
    list.reserve(elements.size());
    for (const AXElement& element : elements) list.emplace_back(element);
    return AXValue(std::move(list));
}

std::string_view describe(AXError error) {
    switch (error) {
        case AXError::attributeUnsupported: return "attribute unsupported";
        case AXError::noValue: return "no value";
        case AXError::invalidElement: return "invalid element";
        case AXError::cannotComplete: return "cannot complete";
    }
    // Reached only by values outside the enumeration, since each enumerator returns above.
    return "unknown";
}

}  // namespace krv
