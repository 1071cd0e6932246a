// Terminal modes for the full-screen view.
#include "Terminal.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace krv::phone {

Terminal::Terminal() {
  if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios raw = saved_;
    // ISIG stays set, which keeps Ctrl-C a signal. With ICRNL cleared below, Enter arrives as
    // '\r', and without IXON Ctrl-S and Ctrl-Q arrive as keys.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    // With both at 0, a read returns at once even when no key is waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ok_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  std::fputs("\x1b[?1049h\x1b[?25l\x1b[2J", stdout);
  std::fflush(stdout);
}

Terminal::~Terminal() {
  std::fputs("\x1b[0m\x1b[?25h\x1b[?1049l", stdout);
  std::fflush(stdout);
  if (ok_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void Terminal::size(int& rows, int& cols) const {
  winsize ws{};
  // Output that is not a terminal, or one reporting zero, gets 24 by 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = 24;
    cols = 80;
  }
}

}  // namespace krv::phone
