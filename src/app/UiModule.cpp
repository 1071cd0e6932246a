// The UI module's exported entry: the receiver with its tray icon and window.
#include "app/UiMain.h"
#include "app/UiModule.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) int krv_ui_module_run(int* argc, char** argv) {
    return krv::runWithUI(*argc, argv);
}

// The executable calls the entry through this type: a changed signature must not compile.
static_assert(std::is_same_v<decltype(&krv_ui_module_run), krv::UiModuleEntry>);
