#include "app/UiModuleLoader.h"

#include "runtime/ModuleLoader.h"

namespace krv {

UiModuleEntry loadUiModule(std::string& error) {
    // Never closed: Qt does not unload cleanly.
    return reinterpret_cast<UiModuleEntry>(
        loadModuleEntry(KRV_UI_MODULE_FILE, KRV_UI_MODULE_DIR_FROM_BIN, uiModuleEntryName, error));
}

}  // namespace krv
