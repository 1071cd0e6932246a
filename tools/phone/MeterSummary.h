// Meters arrive sixty times a second; the full-screen event list gets one line a second about them
// instead, so every other event stays in view.
#pragma once

#include "PhoneCodec.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace krv::phone {

class MeterSummary {
 public:
  explicit MeterSummary(double window = 1.0) : window_(window) {}

  // Counts one meter datagram; once a window has passed since the first one it counted, returns the
  // window's line and starts the next window.
  std::optional<std::string> add(const Meters& meters, double now);

 private:
  double window_;
  double since_ = -1;  // < 0: no window open
  std::size_t count_ = 0;
  std::vector<unsigned> peaks_;  // per strip, either side
};

}  // namespace krv::phone
