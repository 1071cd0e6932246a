#include "ax/AtspiModuleLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ax/AtspiModule.h"

namespace krv {

bool atspiBusConfigured() {
    for (const char* variable : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::shared_ptr<Accessibility> loadAtspiAccessibility(std::string& error) {
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        error = "cannot find the executable: " + failed.message();
        return nullptr;
    }
    const auto bin = self.parent_path();
    error.clear();
    for (const auto& candidate :
         {bin / KRV_ATSPI_MODULE_FILE, bin / KRV_ATSPI_MODULE_DIR_FROM_BIN / KRV_ATSPI_MODULE_FILE}) {
        if (!std::filesystem::exists(candidate, failed)) continue;
        // RTLD_LOCAL: the module's symbols, and its copy of the static libraries, stay its own.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            error = why != nullptr ? why : candidate.string();
            continue;
        }
        auto* entry = reinterpret_cast<AtspiModuleEntry>(::dlsym(module, atspiModuleEntryName));
        std::shared_ptr<Accessibility> made;
        if (entry != nullptr) entry(&made);
        if (made) return made;
        error = candidate.string() + (entry != nullptr ? " made no backend" : " has no " + std::string(atspiModuleEntryName));
    }
    if (error.empty()) {
        error = "no " KRV_ATSPI_MODULE_FILE " in " + bin.string() + " or " + (bin / KRV_ATSPI_MODULE_DIR_FROM_BIN).string();
    }
    return nullptr;
}

}  // namespace krv
