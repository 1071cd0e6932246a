// Chooses the accessibility backend of the platform being built for.
#include "ax/Accessibility.h"
#include "ax/NoAccessibility.h"

namespace krv {

std::shared_ptr<Accessibility> makePlatformAccessibility() {
    // A macOS backend over AXUIElement slots in here; elsewhere there is none.
    return std::make_shared<NoAccessibility>();
}

}  // namespace krv
