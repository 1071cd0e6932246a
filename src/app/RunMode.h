// Whether the receiver shows its tray icon and window or runs without any UI.
#pragma once

#include "app/CommandLine.h"
#include "model/Environment.h"

#include <string>

namespace krv {

enum class RunMode { headless, ui };

enum class UiBuild { absent, present };

// Headless with --headless, in a build without the UI, or when there is no display to show it on:
// none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM is set to a non-empty value.
RunMode chooseRunMode(const CommandLine& line, const EnvironmentLookup& environment, UiBuild build);

// The one log line of a headless start, saying why there is no window; empty when the UI runs.
std::string headlessLine(const CommandLine& line, const EnvironmentLookup& environment, UiBuild build);
// The same line when the window module could not be loaded, with the loader's reason.
std::string uiModuleMissingLine(const std::string& why);

}  // namespace krv
