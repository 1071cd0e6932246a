/*
 * Writes text, newline and flush under one lock, so lines from concurrent callers do not
 * interleave.
 */
#include "app/StdoutLines.h"

#include <cstdio>
#include <mutex>

namespace krv {

void writeStdoutLine(const std::string& line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace krv
