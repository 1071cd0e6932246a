// The receiver with its tray icon and window: Qt's event loop on the main thread drives the model.
#pragma once

namespace krv {

// Runs until Quit, SIGINT or SIGTERM; returns the exit code (0). `argc`/`argv` go to Qt.
int runWithUI(int& argc, char** argv);

}  // namespace krv
