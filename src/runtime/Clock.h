// Time as a seam: every rule that depends on time reads it through a Clock, so tests can fix it.
#pragma once

#include <atomic>

namespace krv {

// Wall-clock time stamp, seconds since the Unix epoch.
using TimeStamp = double;
using Seconds = double;

// Sentinels before and after any real time: an age computed from distantPast is huge,
// one computed from distantFuture hugely negative.
inline constexpr TimeStamp distantPast = -1.0e12;
inline constexpr TimeStamp distantFuture = 1.0e12;

class Clock {
public:
    virtual ~Clock() = default;
    // Absolute wall-clock time: the stamps kept in model state.
    virtual TimeStamp now() const = 0;
    // The platform's absolute time in seconds (monotonic): meter ages.
    virtual double absoluteTime() const = 0;
};

class SystemClock final : public Clock {
public:
    TimeStamp now() const override;
    double absoluteTime() const override;
};

// A clock that only moves when told to; both readings move together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimeStamp start = 1'000'000.0) : now_(start) {}
    TimeStamp now() const override { return now_.load(); }
    double absoluteTime() const override { return now_.load(); }
    void set(TimeStamp t) { now_.store(t); }
    void advance(Seconds dt) { now_.store(now_.load() + dt); }

private:
    std::atomic<TimeStamp> now_;
};

}  // namespace krv
