// How long a test may wait for something that should happen. A deadline is the point where a wait
// gives up and the test fails, not a measurement: on a box with two cores under a busy load every
// process step takes several times as long, so each such deadline is stretched by one factor,
// KRV_TEST_TIME_SCALE (default 3; CI on a tiny runner may raise it). A wait that succeeds still
// ends as soon as its event arrives, so a larger factor only costs time when a test fails.
//
// Not for waits that expect nothing to happen ("no second line within 2 s") nor for how long a
// fault is kept going: those are lengths of time the test is about, and stay as written.
// Header only, so tests that link no support library (the simulator's own) use it too.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace krv::test {

inline double timeScale() {
    static const double scale = [] {
        const char* text = std::getenv("KRV_TEST_TIME_SCALE");
        if (text == nullptr || *text == '\0') return 3.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return end != text && *end == '\0' && value >= 1.0 && value <= 100.0 ? value : 3.0;
    }();
    return scale;
}

// A deadline for an event that should come, stretched by the factor.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds deadline) {
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(deadline.count() * timeScale()));
}
inline double scaledSeconds(double seconds) { return seconds * timeScale(); }

}  // namespace krv::test
