/*
 * Resolves the running executable's directory through /proc, so the working directory plays no
 * part, then tries each candidate path with dlopen and dlsym until one yields the entry point.
 */
#include "runtime/ModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace krv {

void* loadModuleEntry(const char* file, const char* dirFromBin, const char* entryName, std::string& error) {
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        error = "cannot find the executable: " + failed.message();
        return nullptr;
    }
    const auto bin = self.parent_path();
    // Emptied because the check after the loop reads an empty string as no candidate found.
    error.clear();
    for (const auto& candidate : {bin / file, bin / dirFromBin / file}) {
        if (!std::filesystem::exists(candidate, failed)) continue;
        // RTLD_LOCAL: a module's symbols, and its copy of the static libraries, stay its own.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            error = why != nullptr ? why : candidate.string();
            continue;
        }
        // An earlier candidate's message stays in error even on success, so callers must test the
        // pointer.
        if (void* entry = ::dlsym(module, entryName)) return entry;
        error = candidate.string() + " has no " + entryName;
    }
    if (error.empty()) error = "no " + std::string(file) + " in " + bin.string() + " or " + (bin / dirFromBin).string();
    return nullptr;
}

}  // namespace krv
