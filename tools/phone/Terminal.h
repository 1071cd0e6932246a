// Raw keyboard input and the alternate screen for the full-screen view; restored on destruction.
#pragma once

#include <termios.h>

namespace krv::phone {

class Terminal {
 public:
  Terminal();  // enters raw mode (signals stay on, so Ctrl-C is SIGINT) and the alternate screen
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return ok_; }
  void size(int& rows, int& cols) const;

 private:
  termios saved_{};
  bool ok_ = false;
};

}  // namespace krv::phone
