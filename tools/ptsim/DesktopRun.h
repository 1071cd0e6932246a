// Runs the simulator with its windows on the desktop: Qt's event loop on this (the main) thread,
// the simulator's loop on another, until either ends.
#pragma once

#include <atomic>

namespace krv::ptsim {

class Simulator;

// Returns the process's exit status; 1 when no display can be opened.
int runWithDesktopWindows(int& argc, char** argv, Simulator& sim, const std::atomic<bool>& stop);

}  // namespace krv::ptsim
