// Chooses the accessibility backend of the platform being built for.
#include "ax/Accessibility.h"
#include "ax/NoAccessibility.h"

#ifdef KRV_HAVE_ATSPI
#include <iostream>
#include <string>

#include "ax/AtspiModuleLoader.h"
#endif

namespace krv {

std::shared_ptr<Accessibility> makePlatformAccessibility() {
#ifdef KRV_HAVE_ATSPI
    // Without a session bus there is no accessibility bus to reach, and asking would only print
    // warnings; the backend's module (libatspi, GLib, X11) is loaded only where one is configured.
    if (atspiBusConfigured()) {
        std::string why;
        if (auto backend = loadAtspiAccessibility(why)) return backend;
        // Without the module the receiver still runs; only Pro Tools' windows stay out of reach.
        std::cerr << "korvane-receiver: cannot load window access over AT-SPI (" << why
                  << "); Pro Tools' windows cannot be read or pressed\n";
    }
#endif
    // A macOS backend over AXUIElement slots in here; elsewhere there is none.
    return std::make_shared<NoAccessibility>();
}

}  // namespace krv
