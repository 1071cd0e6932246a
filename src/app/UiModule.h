// The one entry point of the UI module, which the executable loads only when it shows its window.
#pragma once

namespace krv {

// runWithUI behind a C name: the executable finds it with dlsym.
using UiModuleEntry = int (*)(int* argc, char** argv);
inline constexpr const char* uiModuleEntryName = "krv_ui_module_run";

}  // namespace krv
