// Finds and loads the UI module, so Qt is mapped only by a receiver that shows a window.
#pragma once

#include <string>

#include "app/UiModule.h"

namespace krv {

// The module beside the executable (a build tree) or in its installed folder. Returns nothing
// and says why in `error` when neither loads; the library stays loaded for the process's life.
UiModuleEntry loadUiModule(std::string& error);

}  // namespace krv
