// The one entry point of the AT-SPI backend module. The executable loads the module only where an
// accessibility bus is configured, so a headless receiver maps neither libatspi nor GLib nor X11.
#pragma once

#include <memory>

#include "ax/Accessibility.h"

namespace krv {

// makeAtspiAccessibility behind a C name, found with dlsym; the backend comes back through `made`.
using AtspiModuleEntry = void (*)(std::shared_ptr<Accessibility>* made);
inline constexpr const char* atspiModuleEntryName = "krv_atspi_module_make";

}  // namespace krv
