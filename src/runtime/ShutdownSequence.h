// An orderly close with a time limit: named steps run in order while a watchdog keeps the time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Clock.h"

namespace krv {

// One part of the process that closes on its own: `part` names it in the line said when it does
// not close in time.
struct ShutdownStep {
    std::string part;
    std::function<void()> run;
};

// SIGINT and SIGTERM must end the process within a bound whatever its parts are stuck in (a
// library call waiting on a lock that a vanished server held, a request that never returns). The
// steps close the parts in order on the calling thread; once the budget is spent the watchdog
// writes which part has not closed and ends the process with code 0 (the user asked it to end).
class ShutdownSequence {
public:
    using LineWriter = std::function<void(const std::string&)>;
    using Exit = std::function<void(int code)>;

    // `waitingPart` names what is in progress until the steps run (the main loop, still handling
    // the request to quit). `exit` ends the process; tests give their own.
    ShutdownSequence(Seconds budget, std::string waitingPart, LineWriter writeLine, Exit exit = exitNow);
    ~ShutdownSequence();
    ShutdownSequence(const ShutdownSequence&) = delete;
    ShutdownSequence& operator=(const ShutdownSequence&) = delete;

    // Starts the budget: call it where the request to quit arrives. Any thread; later calls do nothing.
    void begin();

    // Runs the steps in order (starting the budget if begin was not called) and returns when all
    // have finished in time.
    void run(const std::vector<ShutdownStep>& steps);

    // The line said when `part` has not closed within `budget`.
    static std::string overdueLine(const std::string& part, Seconds budget);

    // Flushes standard output and ends the process at once, without running destructors that
    // could wait for the stuck part.
    static void exitNow(int code);

private:
    void watch();

    const Seconds budget_;
    const LineWriter writeLine_;
    const Exit exit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string part_;
    bool finished_ = false;
    std::thread watchdog_;
};

}  // namespace krv
