// The full-screen view as text with ANSI escapes; pure, so it can be looked at without a terminal.
#pragma once

#include "ConsoleState.h"

#include <deque>
#include <string>

namespace krv::phone {

struct ViewState {
  std::string target;  // "host:port"
  std::uint64_t token = 0;
  std::size_t cursor = 0;  // chosen strip
  bool promptOpen = false;
  std::string prompt;
  std::deque<std::string> events;  // newest last, in the line-mode format
};

inline constexpr std::size_t maxEvents = 200;

// A whole frame: home the cursor, every row cleared and rewritten.
std::string renderScreen(const ConsoleState& state, const ViewState& view, double now, int rows, int cols);

}  // namespace krv::phone
