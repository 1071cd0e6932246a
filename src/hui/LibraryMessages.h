// What a C library reports through a process-wide message function, kept for the log.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace krv {

// libjack and alsa-lib print their errors to stderr unless given a function of their own. The
// backends hand them one that keeps the texts here (bounded), so a failed step can log them.
class LibraryMessages {
public:
    void keep(std::string_view message) {
        std::lock_guard lock(mutex_);
        if (text_.size() > maxKept) return;
        if (!text_.empty()) text_ += "; ";
        text_ += message;
    }

    // `text`, followed by what was kept since the last call in parentheses, if anything.
    std::string appendTo(std::string text) {
        std::string kept;
        {
            std::lock_guard lock(mutex_);
            kept = std::exchange(text_, {});
        }
        if (!kept.empty()) text += " (" + kept + ")";
        return text;
    }

private:
    static constexpr std::size_t maxKept = 400;
    std::mutex mutex_;
    std::string text_;
};

}  // namespace krv
