/*
 * Tests the environment for a bus address, and separately resolves the module's C entry and calls
 * it for the backend.
 */
#include "ax/AtspiModuleLoader.h"

#include <cstdlib>

#include "ax/AtspiModule.h"
#include "runtime/ModuleLoader.h"

namespace krv {

bool atspiBusConfigured() {
    for (const char* variable : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* value = std::getenv(variable);
        // A variable set to an empty string counts as unset.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::shared_ptr<Accessibility> loadAtspiAccessibility(std::string& error) {
    auto* entry = reinterpret_cast<AtspiModuleEntry>(
        loadModuleEntry(KRV_ATSPI_MODULE_FILE, KRV_ATSPI_MODULE_DIR_FROM_BIN, atspiModuleEntryName, error));
    if (entry == nullptr) return nullptr;
    std::shared_ptr<Accessibility> made;
    entry(&made);
    // The entry returns void, so `made` still being null is how its failure shows here.
    if (!made) error = KRV_ATSPI_MODULE_FILE " made no backend";
    return made;
}

}  // namespace krv
