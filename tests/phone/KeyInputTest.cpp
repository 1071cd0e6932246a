// Key sequences from the terminal, whole and split across reads.
#include "KeyInput.h"

#include <gtest/gtest.h>

namespace krv::phone {
namespace {

// Every key adds its name and a trailing space, so expected strings end in one too. The switch has
// no default: a key code without a case here would vanish from the text instead of failing.
std::string names(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    switch (k.code) {
      case KeyCode::character: out += std::string("'") + k.ch + "' "; break;
      case KeyCode::up: out += "up "; break;
      case KeyCode::down: out += "down "; break;
      case KeyCode::left: out += "left "; break;
      case KeyCode::right: out += "right "; break;
      case KeyCode::pageUp: out += "pgup "; break;
      case KeyCode::pageDown: out += "pgdn "; break;
      case KeyCode::enter: out += "enter "; break;
      case KeyCode::escape: out += "esc "; break;
      case KeyCode::backspace: out += "bs "; break;
    }
  }
  return out;
}

// An escape byte that ends the read counts as the Escape key at once, and one followed by an
// ordinary character gives both keys.
TEST(KeyInput, DecodesWholeReads) {
  const std::pair<const char*, const char*> cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "up down right left "},
      {"\x1bOA", "up "},
      {"\x1b[5~\x1b[6~", "pgup pgdn "},
      {"\x1b[1;5C", "esc "},  // modified arrows are not used; they must not leak as characters
      {"m\r:\x7f", "'m' enter ':' bs "},
      {"\x1b", "esc "},
      {"\x1bq", "esc 'q' "},
  };
  for (const auto& [bytes, expected] : cases) {
    // A new decoder for each row keeps an unfinished sequence from reaching the next one.
    KeyDecoder decoder;
    EXPECT_EQ(names(decoder.feed(bytes)), expected) << expected;
  }
}

// Once the bracket has arrived the decoder holds the sequence over any number of reads; the 6
// alone yields nothing, and the tilde completes page down.
TEST(KeyInput, SequenceSplitAcrossReadsWaitsForItsEnd) {
  KeyDecoder decoder;
  EXPECT_EQ(names(decoder.feed("x\x1b[")), "'x' ");
  EXPECT_EQ(names(decoder.feed("6")), "");
  EXPECT_EQ(names(decoder.feed("~k")), "pgdn 'k' ");
}

}  // namespace
}  // namespace krv::phone
