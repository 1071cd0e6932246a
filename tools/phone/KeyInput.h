// Terminal key bytes to key events; incomplete escape sequences wait for the next chunk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv::phone {

enum class KeyCode { character, up, down, left, right, pageUp, pageDown, enter, escape, backspace };

struct Key {
  KeyCode code = KeyCode::character;
  char ch = 0;  // for KeyCode::character
};

class KeyDecoder {
 public:
  std::vector<Key> feed(std::string_view bytes);

 private:
  std::string pending_;
};

}  // namespace krv::phone
