/*
 * Folds a stream of meter datagrams into one text line per window, keeping a running peak for each
 * strip until the window has lasted long enough, then clearing everything so the next datagram
 * opens a new one.
 */
#include "MeterSummary.h"

#include <algorithm>
#include <cstdio>

namespace krv::phone {

std::optional<std::string> MeterSummary::add(const Meters& meters, double now) {
  if (since_ < 0) since_ = now;
  ++count_;
  // Grows but never shrinks within a window, so a shorter datagram leaves the later peaks
  // standing.
  if (peaks_.size() < meters.strips.size()) peaks_.resize(meters.strips.size(), 0);
  for (std::size_t i = 0; i < meters.strips.size(); ++i) {
    peaks_[i] = std::max({peaks_[i], static_cast<unsigned>(meters.strips[i].left),
                          static_cast<unsigned>(meters.strips[i].right)});
  }
  if (now - since_ < window_) return std::nullopt;
  const auto lit = static_cast<std::size_t>(std::count_if(peaks_.begin(), peaks_.end(), [](unsigned p) { return p > 0; }));
  char head[96];
  std::snprintf(head, sizeof head, "meters %zu datagrams in %.1f s, %zu/%zu strips lit, peaks=", count_, now - since_, lit,
                peaks_.size());
  std::string line = head;
  for (std::size_t i = 0; i < peaks_.size(); ++i) line += (i ? "," : "") + std::to_string(peaks_[i]);
  since_ = -1;
  count_ = 0;
  peaks_.clear();
  return line;
}

}  // namespace krv::phone
