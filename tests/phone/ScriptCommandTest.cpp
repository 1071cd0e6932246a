// Console command lines: what each sends, and the errors bad lines give.
#include "FeedbackText.h"
#include "ScriptCommand.h"

#include <gtest/gtest.h>

namespace krv::phone {
namespace {

struct SendCase {
  const char* line;
  const char* label;
  // May contain blanks to set off fields; the test removes them before comparing.
  const char* hex;
};

TEST(ScriptCommand, LinesBecomeDatagrams) {
  // Numbers are decimal unless prefixed with 0x, so "pan 16 12" gives 10 0c. Negative deltas use
  // two's complement: -3 is fd. Session indexes are 16-bit big-endian, and group lists carry a
  // count first: "5 256" becomes 02 0005 0100. faderraw passes 20000 (4e20) through although fader
  // stops at 3fff. raw joins its digits across blanks, so "1 26" is 0126.
  const SendCase cases[] = {
      {"fader 3 0.5", "fader", "0101031fff"},
      {"fader 3 1", "fader", "0101033fff"},
      {"faderraw 3 20000", "faderraw", "0101034e20"},
      {"touch 2", "touch", "010202"},
      {"release 2", "release", "010302"},
      {"  mute 2   # the kick", "mute", "010402"},
      {"solo 0x0f", "solo", "01050f"},
      {"rec 20", "rec", "010614"},
      {"vpot 1 -3", "vpot", "010701fd"},
      {"vpot 1 127", "vpot", "0107017f"},
      {"panhalf", "panhalf", "0108"},
      {"pan 3 9", "pan", "01090309"},
      {"pan 16 12", "pan", "0109100c"},
      {"bank bank+", "bank", "010a03"},
      {"bank ch-", "bank", "010a00"},
      {"bank 7", "bank", "010a07"},
      {"jump 0x12c", "jump", "010b012c"},
      {"rescan", "rescan", "010c"},
      {"select 13", "select", "010d0d"},
      {"inputmon 4", "inputmon", "010e04"},
      {"automode 12 read", "automode", "010f0c02"},
      {"automode 12 6", "automode", "010f0c06"},
      {"groupauto touch 5 256", "groupauto", "012005020005 0100"},
      {"groupmute on 5 256", "groupmute", "01210102000501 00"},
      {"groupsolo off", "groupsolo", "01220000"},
      {"groupfaders 5:0.5 256:1", "groupfaders", "012302 00051fff 01003fff"},
      {"groupfaders", "groupfaders", "012300"},
      {"capture 40 8", "capture", "0124002808"},
      {"takeover", "takeover", "0125"},
      {"raw 01 05 02", "raw", "010502"},
      {"raw 010502", "raw", "010502"},
      {"raw 1 26", "raw", "0126"},
  };
  for (const auto& c : cases) {
    const ParsedCommand parsed = parseScriptLine(c.line);
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
    const auto* send = std::get_if<SendCommand>(&*parsed.command);
    ASSERT_NE(send, nullptr) << c.line;
    std::string expected = c.hex;
    std::erase(expected, ' ');
    EXPECT_EQ(hexBytes(send->bytes), expected) << c.line;
    EXPECT_EQ(send->label, c.label) << c.line;
  }
}

TEST(ScriptCommand, ControlLines) {
  // An empty line yields a NoCommand rather than an empty optional, because an empty optional is
  // how the parser reports an error.
  EXPECT_TRUE(std::holds_alternative<NoCommand>(*parseScriptLine("").command));
  EXPECT_TRUE(std::holds_alternative<NoCommand>(*parseScriptLine("   # only a comment").command));
  EXPECT_TRUE(std::holds_alternative<HelloCommand>(*parseScriptLine("hello").command));
  EXPECT_TRUE(std::holds_alternative<QuitCommand>(*parseScriptLine("quit").command));
  const auto wait = parseScriptLine("wait 0.25");
  ASSERT_TRUE(wait.command);
  EXPECT_DOUBLE_EQ(std::get<WaitCommand>(*wait.command).seconds, 0.25);
  // The text keeps its inner blanks and a '#' inside a word.
  const auto waitFor = parseScriptLine("waitfor 2 name strip=0 text=\"#1\"");
  ASSERT_TRUE(waitFor.command) << waitFor.error;
  const auto& wf = std::get<WaitForCommand>(*waitFor.command);
  EXPECT_DOUBLE_EQ(wf.seconds, 2);
  // Here '#' follows a quote inside a word and is kept; in "mute 2   # the kick" it starts a word
  // and begins a comment.
  EXPECT_EQ(wf.text, "name strip=0 text=\"#1\"");
}

struct ErrorCase {
  const char* line;
  // Only the start of the message is compared, so an entry may leave out the tail, as the session
  // index ones do.
  const char* error;
};

TEST(ScriptCommand, BadLinesSayWhatIsWrong) {
  // Builds 256 members, one more than the single count byte can express. The string must outlive
  // `cases`, which keeps a bare pointer to its text.
  const std::string many = "groupmute on" + [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += " 1";
    return s;
  }();
  // Many entries sit just past a limit: 256 for a strip, 128 for a delta, 65536 for a session
  // index. The twenty-digit index checks that overflow is rejected instead of wrapping to some
  // valid number. Command names are case-sensitive, and "0x" without digits is no number.
  const ErrorCase cases[] = {
      {"bogus 1", "unknown command \"bogus\""},
      {"Fader 3 0.5", "unknown command \"Fader\""},
      {"fader 3", "fader: usage: fader STRIP VALUE"},
      {"fader 3 0.5 9", "fader: usage: fader STRIP VALUE"},
      {"rescan now", "rescan: usage: rescan"},
      {"fader 3 1.5", "fader: bad fader value \"1.5\" (0..1)"},
      {"fader 3 half", "fader: bad fader value \"half\" (0..1)"},
      {"fader x 0.5", "fader: bad strip \"x\" (0..255)"},
      {"mute 256", "mute: bad strip \"256\" (0..255)"},
      {"mute -1", "mute: bad strip \"-1\" (0..255)"},
      {"mute 0x", "mute: bad strip \"0x\" (0..255)"},
      {"mute 3.0", "mute: bad strip \"3.0\" (0..255)"},
      {"vpot 0 128", "vpot: bad delta \"128\" (-128..127)"},
      {"vpot 0 0x-5", "vpot: bad delta \"0x-5\" (-128..127)"},
      {"jump 65536", "jump: bad session index \"65536\" (0..65535)"},
      {"jump 99999999999999999999", "jump: bad session index"},
      {"bank left", "bank: bad direction \"left\" (0..255)"},
      {"automode 0 fast", "automode: bad mode \"fast\" (0..255)"},
      {"groupmute maybe 1", "groupmute: bad switch \"maybe\" (on|off)"},
      {"groupmute on 1 x", "groupmute: bad session index \"x\""},
      {many.c_str(), "groupmute: more than 255 members"},
      {"groupfaders 5-0.5", "groupfaders: bad entry \"5-0.5\" (INDEX:VALUE)"},
      {"groupfaders 5:2", "groupfaders: bad fader value \"2\" (0..1)"},
      {"raw", "raw: usage: raw HEX..."},
      {"raw 0g", "raw: bad hex \"0g\""},
      {"raw 012", "raw: bad hex \"012\" (odd number of digits)"},
      {"wait -1", "wait: bad seconds \"-1\""},
      {"wait nan", "wait: bad seconds \"nan\""},
      {"wait 1e9", "wait: bad seconds \"1e9\""},
      {"waitfor 1", "waitfor: usage: waitfor SECONDS TEXT"},
  };
  for (const auto& c : cases) {
    const ParsedCommand parsed = parseScriptLine(c.line);
    EXPECT_FALSE(parsed.command) << c.line;
    // rfind with position 0 matches only at the very start, which makes it a prefix test.
    EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << c.line << " gave: " << parsed.error;
  }
}

TEST(ScriptCommand, RawAcceptsAFullDatagramAndNoMore) {
  // Two hex digits make a byte, so 4096 digits are exactly 2048 bytes.
  const std::string full = "raw " + std::string(4096, 'a');
  EXPECT_TRUE(parseScriptLine(full).command);
  // Adds a whole byte, giving 2049. A single digit would make the count odd, which is a different
  // error.
  const std::string over = full + "aa";
  EXPECT_EQ(parseScriptLine(over).error, "raw: more than 2048 bytes");
}

}  // namespace
}  // namespace krv::phone
