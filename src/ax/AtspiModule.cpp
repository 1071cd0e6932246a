// The AT-SPI backend module's exported entry.
#include "ax/AtspiModule.h"

#include <type_traits>

#include "ax/AtspiAccessibility.h"

extern "C" __attribute__((visibility("default"))) void krv_atspi_module_make(std::shared_ptr<krv::Accessibility>* made) {
    *made = krv::makeAtspiAccessibility();
}

// The executable calls the entry through this type: a changed signature must not compile.
static_assert(std::is_same_v<decltype(&krv_atspi_module_make), krv::AtspiModuleEntry>);
