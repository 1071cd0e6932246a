#pragma once
// Finds one of the receiver's loadable modules (the window, the AT-SPI backend) and its entry point.

#include <string>

namespace krv {

// Looks for FILE beside the executable, then in DIR_FROM_BIN relative to it (the installed layout),
// opens the first that loads and returns the address of ENTRY_NAME in it. On failure returns nullptr
// and says why in `error`. Modules are never closed: what they made may outlive any scope here.
void* loadModuleEntry(const char* file, const char* dirFromBin, const char* entryName, std::string& error);

}  // namespace krv
