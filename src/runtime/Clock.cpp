/*
 * Reads both clocks as fractional seconds; steady_clock does not jump when the wall clock is set.
 */
#include "runtime/Clock.h"

#include <chrono>

namespace krv {

TimeStamp SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::absoluteTime() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace krv
