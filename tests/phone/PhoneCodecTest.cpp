// Golden bytes for every command the phone sends and every feedback message it decodes.
#include "FeedbackText.h"
#include "PhoneCodec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace krv::phone {
namespace {

// The encoder has already run when a row is built, so the loop only compares two byte strings and
// uses the label to name the failing row.
struct EncodeCase {
  const char* what;
  Bytes bytes;
  Bytes expected;
};

TEST(PhoneCodec, CommandsEncodeToTheirGoldenBytes) {
  // 5 fits in one byte and 256 does not, so the pair 0, 5, 1, 0 shows both the fixed two-byte
  // width and the high byte coming first.
  const std::vector<std::uint16_t> two{5, 256};
  // 16383 is 0x3FFF, the top of the 14-bit fader range, and 8191 is 0x1FFF.
  const std::vector<GroupFader> faders{{5, 8191}, {256, 16383}};
  // Every row starts with the marker 1 and then the command type. Signed turns go out as two's
  // complement, so -3 becomes 0xFD, and an empty group still sends its zero count.
  const EncodeCase cases[] = {
      {"hello", encodeHello(0x0102030405060708ULL), {1, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"fader move", encodeFaderMove(3, 16383), {1, 1, 3, 0x3F, 0xFF}},
      {"touch", encodeStripCommand(CommandType::faderTouch, 2), {1, 2, 2}},
      {"release", encodeStripCommand(CommandType::faderRelease, 2), {1, 3, 2}},
      {"mute", encodeStripCommand(CommandType::mutePress, 9), {1, 4, 9}},
      {"solo", encodeStripCommand(CommandType::soloPress, 9), {1, 5, 9}},
      {"record", encodeStripCommand(CommandType::recordPress, 9), {1, 6, 9}},
      {"vpot -3", encodeVpotTurn(1, -3), {1, 7, 1, 0xFD}},
      {"pan half", encodeBare(CommandType::panHalfToggle), {1, 8}},
      {"pan position", encodePanPosition(3, 9), {1, 9, 3, 9}},
      {"bank", encodeBankMove(3), {1, 10, 3}},
      {"jump", encodeJumpToTrack(300), {1, 11, 0x01, 0x2C}},
      {"rescan", encodeBare(CommandType::rescan), {1, 12}},
      {"select", encodeStripCommand(CommandType::selectPress, 15), {1, 13, 15}},
      {"input monitor", encodeStripCommand(CommandType::inputMonitorToggle, 4), {1, 14, 4}},
      {"automation mode", encodeSetAutoMode(12, 3), {1, 15, 12, 3}},
      {"group auto", encodeGroupAutoMode(2, two), {1, 32, 2, 2, 0, 5, 1, 0}},
      {"group mute", encodeGroupMuteSolo(CommandType::groupMute, true, two), {1, 33, 1, 2, 0, 5, 1, 0}},
      {"group solo off, none", encodeGroupMuteSolo(CommandType::groupSolo, false, {}), {1, 34, 0, 0}},
      {"group faders", encodeGroupFaders(faders), {1, 35, 2, 0, 5, 0x1F, 0xFF, 1, 0, 0x3F, 0xFF}},
      {"group faders, none", encodeGroupFaders({}), {1, 35, 0}},
      {"visible range", encodeVisibleRangeCapture(40, 8), {1, 36, 0, 40, 8}},
      {"take over", encodeBare(CommandType::takeOver), {1, 37}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

// The count field is one byte. With 300 entries a plain cast would write 44 (300 - 256) while 300
// entries followed, so the encoder has to cut the count and the list together at 255.
TEST(PhoneCodec, GroupCountsStopAtOneByte) {
  const std::vector<std::uint16_t> many(300, 7);
  const Bytes mute = encodeGroupMuteSolo(CommandType::groupMute, true, many);
  EXPECT_EQ(mute[3], 255);
  // Four bytes come first (marker, type, on flag, count), then two for each track: 4 + 510 = 514.
  EXPECT_EQ(mute.size(), 4u + 2 * 255);
  const std::vector<GroupFader> faders(300, GroupFader{1, 2});
  const Bytes group = encodeGroupFaders(faders);
  EXPECT_EQ(group[2], 255);
  // Faders have no on flag, so three bytes come first, then a two-byte track and a two-byte value
  // each: 3 + 1020 = 1023.
  EXPECT_EQ(group.size(), 3u + 4 * 255);
}

TEST(PhoneCodec, FaderNumberClampsAndTruncates) {
  const std::pair<double, std::uint16_t> cases[] = {
      {0.5, 8191}, {1.0, 16383}, {1.7, 16383}, {-0.2, 0}, {0.0, 0}, {0.99999, 16382}, {std::nan(""), 0}};
  for (const auto& [fraction, number] : cases) EXPECT_EQ(faderNumber(fraction), number) << fraction;
}

struct DecodeCase {
  Bytes bytes;
  const char* line;
};

// Builds a track row: sixteen fixed bytes, then name and comment, each behind a one-byte length.
// The fader and colour bytes are present even when their known flags are 0, so the flags alone
// decide whether the values count. Texts must stay within 255 bytes, or the length written would
// not match what follows.
Bytes trackRow(std::uint8_t fKnown, std::uint8_t cKnown, const std::string& name, const std::string& comment) {
  Bytes b{1, 27, 0, 5, fKnown, 0x1F, 0xFF, 1, 0, 2, cKnown, 0xFF, 0x88, 0x00, 1, 0};
  b.push_back(static_cast<std::uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<std::uint8_t>(comment.size()));
  b.insert(b.end(), comment.begin(), comment.end());
  return b;
}

TEST(PhoneCodec, FeedbackDecodesToItsLine) {
  // List messages without a count byte take their length from the datagram: three bytes after type
  // 19 are one strip, so none is a valid empty list. A type the decoder does not know is reported
  // as unknown with its bytes, not as malformed. In printed text, UTF-8 passes through while
  // quotes and control bytes are escaped.
  const DecodeCase cases[] = {
      {{1, 16, 3, 'K', 'i', 'c', 'k'}, R"(name strip=3 text="Kick")"},
      {{1, 16, 0, 'V', 'x', ' ', ' '}, R"(name strip=0 text="Vx  ")"},
      {{1, 17, 0, 5, 12, 0}, "meters strips=2 levels=0/5,12/0"},
      {{1, 18, 3, 0x1F, 0xFF}, "fader strip=3 value=8191"},
      {{1, 19, 2, 1, 0, 0, 0, 1}, "switches strips=2 mute=2,0 solo=1,0 rec=0,1"},
      {{1, 19}, "switches strips=0 mute= solo= rec="},
      {{1, 20, 3, 1, 9, 0}, "pan strip=3 side=1 pos=9 center=0"},
      {{1, 21, 1}, "panmode right=1"},
      {{1, 22, 0xFF, 0xFF, 0, 3, 8}, "bank pos=65535 count=3 width=8"},
      {{1, 22, 0xFF, 0xFE, 0x01, 0x00, 16}, "bank pos=65534 count=256 width=16"},
      {{1, 23, 0, 1, 0}, "selects strips=3 on=0,1,0"},
      {{1, 24, 2, 3, 'V', 'o', 'x'}, R"(fullname strip=2 text="Vox")"},
      {{1, 24, 2, 0}, R"(fullname strip=2 text="")"},
      {{1, 24, 0, 7, 'C', 'a', 'f', 0xC3, 0xA9, '"', 0x01}, "fullname strip=0 text=\"Caf\xC3\xA9\\\"\\x01\""},
      {{1, 25, 1, 0xFF, 0x88, 0, 0, 0, 0, 0}, "colours strips=2 rgb=ff8800,-"},
      {{1, 26, 1, 0}, "inputmon strips=2 on=1,0"},
      {trackRow(1, 1, "Kick", "hi"),
       R"(track index=5 fader=8191 mute=1 solo=0 rec=2 colour=ff8800 inputmon=1 select=0 name="Kick" comment="hi")"},
      {trackRow(0, 0, "", ""),
       R"(track index=5 fader=- mute=1 solo=0 rec=2 colour=- inputmon=1 select=0 name="" comment="")"},
      {{1, 28, 1, 10, 0}, "automodes strips=3 modes=1,10,0"},
      {{1, 29, 1, 0}, "transport playing=1 recording=0"},
      {{1, 30, 0, 64, 2, 1, 2}, "sessautomodes start=64 count=2 modes=1,2"},
      {{1, 31, 0, 0, 2, 0, 6, 1, 1, 11, 0}, "sesspans start=0 count=2 pans=0/6/1,1/11/0"},
      {{1, 125}, "busy"},
      {{1, 127}, "hello-reply"},
      {{1, 200, 5}, "unknown type=200 bytes=01c805"},
      {{1, 0}, "unknown type=0 bytes=0100"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeFeedback(decodeFeedback(c.bytes)), c.line) << hexBytes(c.bytes);
}

// A datagram must match its layout exactly, so one spare byte is refused just like a missing one.
TEST(PhoneCodec, WrongLengthsAndFramesAreMalformed) {
  Bytes rowLong = trackRow(1, 1, "Kick", "hi");
  rowLong.push_back(0);
  Bytes rowCut = trackRow(1, 1, "Kick", "hi");
  // The comment still claims two bytes but only one is left.
  rowCut.pop_back();
  // Counts and lengths inside a datagram are checked against the bytes really there: the row
  // ending in 60 announces a 60-byte name with nothing behind it, and type 30 announces three
  // modes but brings two. Four bytes of type 19 fail because they cannot make whole strips of
  // three.
  const Bytes cases[] = {
      {},
      {1},
      {2, 18, 3, 0, 0},
      {1, 16, 3, 'K', 'i', 'c'},
      {1, 17, 0, 5, 12},
      {1, 18, 3, 0x1F},
      {1, 18, 3, 0x1F, 0xFF, 0},
      {1, 19, 0, 0},
      {1, 20, 3, 1, 9},
      {1, 21},
      {1, 22, 0, 0, 0, 3},
      {1, 24, 2, 4, 'V', 'o', 'x'},
      {1, 24, 2},
      {1, 25, 1, 0xFF, 0x88},
      rowLong,
      rowCut,
      {1, 27, 0, 5, 1, 0x1F, 0xFF, 1, 0, 2, 1, 0xFF, 0x88, 0x00, 1, 0, 60},
      {1, 29, 1},
      {1, 30, 0, 0, 3, 1, 2},
      {1, 31, 0, 0, 1, 0, 6},
      {1, 125, 0},
      {1, 127, 0},
  };
  for (const auto& bytes : cases) {
    const Feedback decoded = decodeFeedback(bytes);
    ASSERT_TRUE(std::holds_alternative<Malformed>(decoded)) << hexBytes(bytes) << " -> " << describeFeedback(decoded);
  }
  // With fewer than two bytes there is no type to show, hence the dash.
  EXPECT_EQ(describeFeedback(decodeFeedback(Bytes{1})), "malformed type=- reason=short bytes=01");
  // This would be a well-formed fader message but for its first byte, so the marker is the reason
  // given, and the type is still read from the second byte.
  EXPECT_EQ(describeFeedback(decodeFeedback(Bytes{2, 18, 3, 0, 0})), "malformed type=18 reason=marker bytes=0212030000");
  EXPECT_EQ(describeFeedback(decodeFeedback(Bytes{1, 18, 3, 0x1F})), "malformed type=18 reason=length bytes=0112031f");
}

// Lengths count bytes, not characters: five ASCII bytes and four characters of three bytes make
// 17. The 200-byte comment lies above 127, where a length read as a signed byte would turn
// negative.
TEST(PhoneCodec, TrackRowCarriesMultiByteTextWhole) {
  const std::string name = "Lead \xE3\x83\x9C\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB";  // "Lead ボーカル"
  const Feedback decoded = decodeFeedback(trackRow(1, 0, name, std::string(200, 'c')));
  const auto* row = std::get_if<TrackRow>(&decoded);
  // Stops the test if the row was decoded as anything else, because the lines below dereference
  // the pointer.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, name);
  EXPECT_EQ(row->comment.size(), 200u);
  EXPECT_EQ(row->fader, std::optional<std::uint16_t>(8191));
  // The row does carry the bytes FF 88 00, but its colour flag is 0.
  EXPECT_FALSE(row->colour.has_value());
}

}  // namespace
}  // namespace krv::phone
