// The simulator's log: one JSON object per line, "t" (UTC wall-clock time with microseconds) and
// "ev" (the event's kind) first, then the event's fields. Written to a file or to stdout, flushed per line.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace krv::ptsim {

class EventLog {
public:
    // Empty path or "-": standard output.
    explicit EventLog(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool ok() const { return out_ != nullptr; }
    void write(const nlohmann::ordered_json& event);

    // "2026-12-18T10:59:01.123456Z"
    static std::string timestampNow();

private:
    std::mutex mutex_;
    std::FILE* out_ = nullptr;
    bool owned_ = false;
};

}  // namespace krv::ptsim
