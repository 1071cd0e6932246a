/*
 * Pauses the calling thread; zero or negative durations return at once.
 */
#include "ax/Sleeper.h"

#include <chrono>
#include <thread>

namespace krv {

void ThreadSleeper::sleep(Seconds duration) {
    if (duration <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
}

}  // namespace krv
