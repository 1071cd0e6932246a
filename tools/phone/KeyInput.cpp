// Decoding of the few ANSI key sequences the console uses (arrows, page keys).
#include "KeyInput.h"

namespace krv::phone {
namespace {

constexpr char esc = '\x1b';

// Length of a complete sequence at the start of `s`, 0 when more bytes are needed; sets `key`.
std::size_t escapeSequence(std::string_view s, Key& key) {
  if (s.size() < 2) return 0;
  if (s[1] != '[' && s[1] != 'O') {
    key = Key{KeyCode::escape, 0};
    return 1;
  }
  if (s.size() < 3) return 0;
  switch (s[2]) {
    case 'A': key = Key{KeyCode::up, 0}; return 3;
    case 'B': key = Key{KeyCode::down, 0}; return 3;
    case 'C': key = Key{KeyCode::right, 0}; return 3;
    case 'D': key = Key{KeyCode::left, 0}; return 3;
    default: break;
  }
  // CSI parameters end with a byte 0x40..0x7E; only 5~ and 6~ mean something here.
  std::size_t end = 2;
  while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7E)) ++end;
  if (end >= s.size()) return 0;
  const std::string_view body = s.substr(2, end - 1);
  if (body == "5~") key = Key{KeyCode::pageUp, 0};
  else if (body == "6~") key = Key{KeyCode::pageDown, 0};
  else key = Key{KeyCode::escape, 0};
  return end + 1;
}

}  // namespace

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<Key> keys;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const char c = pending_[i];
    if (c == esc) {
      Key key;
      const std::size_t n = escapeSequence(std::string_view(pending_).substr(i), key);
      // A lone ESC at the end of a read is the Escape key: terminals send sequences in one write.
      if (n == 0 && i + 1 == pending_.size()) {
        keys.push_back(Key{KeyCode::escape, 0});
        ++i;
        continue;
      }
      if (n == 0) break;
      keys.push_back(key);
      i += n;
      continue;
    }
    if (c == '\r' || c == '\n') keys.push_back(Key{KeyCode::enter, 0});
    else if (c == 0x7F || c == '\b') keys.push_back(Key{KeyCode::backspace, 0});
    else keys.push_back(Key{KeyCode::character, c});
    ++i;
  }
  pending_.erase(0, i);
  return keys;
}

}  // namespace krv::phone
