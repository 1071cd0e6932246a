// Finds and loads the AT-SPI backend module, beside the executable (a build tree) or in its
// installed folder.
#pragma once

#include <memory>
#include <string>

#include "ax/Accessibility.h"

namespace krv {

// Whether this process could reach an accessibility bus at all: a session bus or an explicit bus
// address is configured. Without either, asking libatspi would only print warnings.
bool atspiBusConfigured();

// The backend from the module, or nothing with the reason in `error` when the module is missing,
// does not load or lacks its entry. The module stays loaded for the process's life: the backend's
// thread and GLib's state live in it.
std::shared_ptr<Accessibility> loadAtspiAccessibility(std::string& error);

}  // namespace krv
