// Whether the receiver shows its tray icon and window or runs without any UI.
#pragma once

#include "app/CommandLine.h"
#include "model/Environment.h"

namespace krv {

enum class RunMode { headless, ui };

enum class UiBuild { absent, present };

// Headless with --headless, in a build without the UI, or when there is no display to show it on:
// none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM is set to a non-empty value.
RunMode chooseRunMode(const CommandLine& line, const EnvironmentLookup& environment, UiBuild build);

}  // namespace krv
