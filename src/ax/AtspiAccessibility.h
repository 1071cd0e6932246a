// The accessibility layer over AT-SPI, the accessibility bus of Linux desktops (Qt and GTK applications
// expose their windows on it). The only file that knows libatspi is AtspiAccessibility.cpp; the receiver
// reaches it through its module (AtspiModuleLoader.h), tests link it directly.
#pragma once

#include <chrono>
#include <memory>

#include "ax/Accessibility.h"

namespace krv {

struct AtspiOptions {
    // Bound on one bus call, and on the wait for it: an application that never answers costs this
    // much once, after which it is treated as not answering for `stalledFor`.
    std::chrono::milliseconds callTimeout{1000};
    std::chrono::milliseconds stalledFor{3000};
};

// Trusted while the bus and its registry answer; applications are found by their AT-SPI name, which
// for Pro Tools' bundle identifier is "Pro Tools" (any other identifier is taken as the name itself).
std::shared_ptr<Accessibility> makeAtspiAccessibility(AtspiOptions options = {});

}  // namespace krv
