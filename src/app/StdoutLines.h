// Standard output as the activity log uses it: whole lines from any thread, flushed per line.
#pragma once

#include <string>

namespace krv {

void writeStdoutLine(const std::string& line);

}  // namespace krv
