// The worker's pause between window polls, behind a seam so tests run without waiting.
#pragma once

#include "runtime/Clock.h"

namespace krv {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread; never called on the main thread.
    virtual void sleep(Seconds duration) = 0;
};

class ThreadSleeper final : public Sleeper {
public:
    void sleep(Seconds duration) override;
};

}  // namespace krv
