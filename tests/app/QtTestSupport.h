// One QApplication for the whole test binary, on the offscreen platform, and an event-loop spin
// with a deadline.
#pragma once

#include <chrono>
#include <functional>

namespace krv::test {

// Creates the application on first use (offscreen unless QT_QPA_PLATFORM says otherwise).
void ensureQtApp();

// Runs Qt's event loop until `done` is true or `deadline` passes; returns `done()`.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));

// Lets queued events and zero-length timers run: one turn of the loop, a few times.
void settle();

}  // namespace krv::test
