// Chooses the accessibility backend of the platform being built for.
#include "ax/Accessibility.h"
#include "ax/NoAccessibility.h"

#ifdef KRV_HAVE_ATSPI
#include "ax/AtspiAccessibility.h"
#endif

namespace krv {

std::shared_ptr<Accessibility> makePlatformAccessibility() {
#ifdef KRV_HAVE_ATSPI
    // Without a session bus there is no accessibility bus to reach, and asking would only print warnings.
    if (atspiBusConfigured()) return makeAtspiAccessibility();
#endif
    // A macOS backend over AXUIElement slots in here; elsewhere there is none.
    return std::make_shared<NoAccessibility>();
}

}  // namespace krv
