// Rate limits for log lines that outside input drives (MIDI from Pro Tools, datagrams from a phone):
// per kind, a few lines per window pass, the rest are counted and summed up in one "… N more" line.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Clock.h"

namespace krv {

// Which outside input drives a line; the limiter keeps separate counts per source and kind.
enum class LogSource { midi, phone };

class LogLimiter {
public:
    // Lines of one kind that pass per window; the rest of the window is summed up.
    static constexpr int linesPerWindow = 10;
    static constexpr Seconds window = 10.0;
    // Kinds tracked at once; a flood of new kinds evicts the least recently used one (its summary
    // is written first, so no count is lost).
    static constexpr std::size_t maxKinds = 64;

    // The lines to write now for `line` of `kind`: the summary of the kind's last window if that
    // window is over and held lines back, then the line itself if it is within the limit.
    std::vector<std::string> admit(LogSource source, const std::string& kind, const std::string& line, TimeStamp now);
    // The summaries of every window that is over and held lines back (the driver calls it, so a
    // storm's summary appears even when the storm has ended).
    std::vector<std::string> flush(TimeStamp now);

    // The kind of an engine line: its first two words ("♥ ping", "← PT", "[9-16] ←"), which name
    // what it reports without the numbers that change from line to line.
    static std::string kindOf(const std::string& line);

private:
    struct Window {
        TimeStamp start = distantPast;
        int passed = 0;
        long heldBack = 0;
        std::string lastHeldBack;
        TimeStamp lastUsed = distantPast;
    };
    using Key = std::pair<LogSource, std::string>;
    static std::string summary(const Window& w);
    void closeIfOver(Window& w, TimeStamp now, std::vector<std::string>& out);

    std::mutex lock_;
    std::map<Key, Window> windows_;
};

}  // namespace krv
