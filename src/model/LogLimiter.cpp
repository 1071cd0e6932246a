/*
 * Decides which log lines pass and which are only counted, with one window of counters per source
 * and kind. A new line first closes a window that has run out, which can yield a summary, and is
 * then passed or counted; the flush does the closing when no further line arrives. Both return the
 * lines to write and hold the same lock while they touch the counters.
 */
#include "model/LogLimiter.h"

#include <algorithm>

#include "runtime/Language.h"

namespace krv {

std::string LogLimiter::summary(const Window& w) {
    const std::string n = std::to_string(w.heldBack);
    return bi("… 同種の行をあと " + n + " 件省略（最後: " + w.lastHeldBack + "）", "… " + n + " more (last: " + w.lastHeldBack + ")");
}

// A window is over once `window` has passed since it opened, or when the clock went back past its start.
void LogLimiter::closeIfOver(Window& w, TimeStamp now, std::vector<std::string>& out) {
    if (now >= w.start && now - w.start < window) return;
    if (w.heldBack > 0) out.push_back(summary(w));
    w.start = now;
    w.passed = 0;
    w.heldBack = 0;
    w.lastHeldBack.clear();
}

std::vector<std::string> LogLimiter::admit(LogSource source, const std::string& kind, const std::string& line,
                                           TimeStamp now) {
    std::vector<std::string> out;
    std::lock_guard guard(lock_);
    auto found = windows_.find(Key{source, kind});
    if (found == windows_.end()) {
        if (windows_.size() >= maxKinds) {
            auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUsed < b.second.lastUsed;
            });
            if (oldest->second.heldBack > 0) out.push_back(summary(oldest->second));
            windows_.erase(oldest);
        }
        found = windows_.emplace(Key{source, kind}, Window{}).first;
    }
    Window& w = found->second;
    w.lastUsed = now;
    // Closing first keeps the order right: the old window's summary precedes this line, which then
    // counts in the new window. Of 25 lines in one window, 10 pass and 15 are held back.
    closeIfOver(w, now, out);
    if (w.passed < linesPerWindow) {
        ++w.passed;
        out.push_back(line);
    } else {
        ++w.heldBack;
        w.lastHeldBack = line;
    }
    return out;
}

std::vector<std::string> LogLimiter::flush(TimeStamp now) {
    std::vector<std::string> out;
    std::lock_guard guard(lock_);
    for (auto& [key, w] : windows_) {
        // A window with nothing held back is left as it is; the next line of its kind restarts it
        // if needed.
        if (w.heldBack > 0) closeIfOver(w, now, out);
    }
    return out;
}

std::string LogLimiter::kindOf(const std::string& line) {
    std::size_t end = 0;
    // "♥ ping 12" gives "♥ ping"; a line with fewer than two words is returned whole.
    for (int word = 0; word < 2 && end != std::string::npos; ++word) {
        const std::size_t start = line.find_first_not_of(' ', end);
        if (start == std::string::npos) return line;
        end = line.find(' ', start);
    }
    return end == std::string::npos ? line : line.substr(0, end);
}

}  // namespace krv
