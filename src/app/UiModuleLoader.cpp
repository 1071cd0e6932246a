/*
 * Looks for the UI library in two places relative to the running executable and returns the first
 * entry point it can resolve. A candidate that fails leaves its reason in `error` and the search
 * goes on, so the last failure is the one reported.
 */
#include "app/UiModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace krv {

UiModuleEntry loadUiModule(std::string& error) {
    std::error_code failed;
    // Resolves the running binary itself, so the search depends on neither the working directory
    // nor argv[0].
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        error = "cannot find the executable: " + failed.message();
        return nullptr;
    }
    const auto bin = self.parent_path();
    error.clear();
    for (const auto& candidate : {bin / KRV_UI_MODULE_FILE, bin / KRV_UI_MODULE_DIR_FROM_BIN / KRV_UI_MODULE_FILE}) {
        // A failed existence check also counts as absent, and neither case sets `error`.
        if (!std::filesystem::exists(candidate, failed)) continue;
        // RTLD_LOCAL: the module's symbols stay its own. Never closed: Qt does not unload cleanly.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            error = why != nullptr ? why : candidate.string();
            continue;
        }
        if (auto* entry = reinterpret_cast<UiModuleEntry>(::dlsym(module, uiModuleEntryName))) return entry;
        error = candidate.string() + " has no " + uiModuleEntryName;
    }
    // Still empty only if no candidate was found; a load or symbol failure keeps its more precise
    // message.
    if (error.empty()) error = "no " KRV_UI_MODULE_FILE " in " + bin.string() + " or " + (bin / KRV_UI_MODULE_DIR_FROM_BIN).string();
    return nullptr;
}

}  // namespace krv
