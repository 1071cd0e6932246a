/*
 * Writes events as JSON lines to a stream that is closed at the end only if it was opened here,
 * since stdout is borrowed.
 */
#include "EventLog.h"

#include <chrono>
#include <ctime>

namespace krv::ptsim {

EventLog::EventLog(const std::string& path) {
    if (path.empty() || path == "-") {
        out_ = stdout;
    } else {
        // Appends to an existing file. If opening fails, out_ stays null, ok() returns false and
        // write() drops its lines.
        out_ = std::fopen(path.c_str(), "a");
        owned_ = true;
    }
}

EventLog::~EventLog() {
    if (owned_ && out_ != nullptr) std::fclose(out_);
}

std::string EventLog::timestampNow() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    std::time_t secs = system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros));
    return buf;
}

void EventLog::write(const nlohmann::ordered_json& event) {
    nlohmann::ordered_json line;
    line["t"] = timestampNow();
    // An event with its own "t" replaces the timestamp but keeps its place at the front.
    for (const auto& [key, value] : event.items()) line[key] = value;
    // Invalid UTF-8 in a name must not end the simulator; it is replaced in the line.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Keeps lines whole between threads. Timestamps are taken before the lock, so lines can land
    // slightly out of time order.
    std::lock_guard lock(mutex_);
    if (out_ == nullptr) return;
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace krv::ptsim
