// The console's picture of the receiver, built from feedback, and its link state over time.
#include "ConsoleState.h"

#include <gtest/gtest.h>

namespace krv::phone {
namespace {

// Replays raw datagrams through decodeFeedback into one state, in list order. Time is raised
// before each apply, so the first arrives at 0.01 s and none at 0.
ConsoleState fed(std::initializer_list<Bytes> datagrams) {
  ConsoleState s;
  double t = 0;
  for (const Bytes& b : datagrams) s.apply(decodeFeedback(b), t += 0.01);
  return s;
}

TEST(ConsoleState, FeedbackFillsStripsBankAndSession) {
  const ConsoleState s = fed({
      {1, 22, 0, 16, 0, 40, 16},
      {1, 16, 9, 'B', 'a', 's', 's'},
      {1, 18, 9, 0x1F, 0xFF},
      {1, 19, 2, 0, 0, 0, 1, 1},
      {1, 20, 9, 1, 11, 1},
      {1, 21, 1},
      {1, 24, 9, 3, 'B', 'a', 'z'},
      {1, 25, 1, 0x12, 0x34, 0x56, 0, 0, 0, 0},
      {1, 28, 0, 10},
      {1, 29, 0, 1},
      {1, 30, 0, 40, 2, 3, 4},
      {1, 31, 0, 41, 1, 1, 7, 0},
      {1, 18, 200, 0x3F, 0xFF},  // a strip the console cannot show is ignored, not a crash
  });
  EXPECT_EQ(s.bankPosition, std::optional<std::uint16_t>(16));
  EXPECT_EQ(s.trackCount, 40);
  EXPECT_EQ(s.width, 16u);
  EXPECT_EQ(s.strips[9].name, "Bass");
  EXPECT_EQ(s.strips[9].fullName, "Baz");
  // Values are sent high byte first: 0x1F, 0xFF is 31 * 256 + 255 = 8191.
  EXPECT_EQ(s.strips[9].fader, 8191);
  EXPECT_EQ(s.strips[9].pan[1].position, 11);
  // The switches datagram carries mute, solo and record for each strip in turn, so 0, 0, 0, 1, 1
  // after the 2 leaves strip 0 only muted and strip 1 soloed and recording.
  EXPECT_EQ(s.strips[0].mute, 2);
  EXPECT_EQ(s.strips[1].solo, 1);
  EXPECT_EQ(s.strips[1].record, 1);
  EXPECT_EQ(s.strips[0].colour, std::optional<std::uint32_t>(0x123456));
  // Each colour is a known flag and three bytes. Strip 1 has flag 0, so it holds no colour rather
  // than black.
  EXPECT_FALSE(s.strips[1].colour);
  EXPECT_EQ(s.strips[1].autoMode, 10);
  EXPECT_TRUE(s.panRight);
  EXPECT_FALSE(s.playing);
  EXPECT_TRUE(s.recording);
  EXPECT_EQ(s.session.at(40).autoMode, std::optional<std::uint8_t>(3));
  // Track 41 is the second mode of the list starting at 40. The pan datagram for 41 comes later
  // and must add to the entry, not replace it.
  EXPECT_EQ(s.session.at(41).autoMode, std::optional<std::uint8_t>(4));
  EXPECT_EQ(s.session.at(41).pan->position, 7);
  // All thirteen datagrams count, including the one for strip 200 that changed no strip.
  EXPECT_EQ(s.received, 13u);
}

// 0xFFFF in the position field means unknown, so the 8 from the first datagram must not stay
// behind.
TEST(ConsoleState, UnknownBankPositionClearsTheOldOne) {
  const ConsoleState s = fed({{1, 22, 0, 8, 0, 40, 8}, {1, 22, 0xFF, 0xFF, 0, 40, 8}});
  EXPECT_FALSE(s.bankPosition);
}

struct LinkCase {
  const char* what;
  std::vector<std::pair<double, Bytes>> received;
  double unreachableAt;  // < 0: never
  double now;
  LinkState expected;
};

// Silence is measured from the last arrival and the limit itself counts as lost: after a reply at
// 1 s, 5.99 is still connected and 6.0, five seconds on, is not.
TEST(ConsoleState, LinkStateFollowsWhatArrives) {
  const Bytes reply{1, 127};
  const Bytes busy{1, 125};
  const LinkCase cases[] = {
      {"nothing yet", {}, -1, 3, LinkState::waiting},
      {"hello answered", {{1, reply}}, -1, 2, LinkState::connected},
      {"just inside the timeout", {{1, reply}}, -1, 5.99, LinkState::connected},
      {"silent for the timeout", {{1, reply}}, -1, 6.0, LinkState::lost},
      {"another phone owns it", {{0.5, reply}, {1, busy}}, -1, 2, LinkState::busy},
      {"owner again after busy", {{1, busy}, {1.5, reply}}, -1, 2, LinkState::connected},
      {"refused, nothing since", {{1, reply}}, 2, 2.1, LinkState::unreachable},
      {"answer after a refusal", {{3, reply}}, 2, 3.1, LinkState::connected},
  };
  for (const auto& c : cases) {
    ConsoleState s;
    // The refusal is noted before any datagram is applied, even where its time is later. The reply
    // at 1 s must therefore not clear the refusal at 2 s, while the reply at 3 s does.
    if (c.unreachableAt >= 0) s.noteUnreachable(c.unreachableAt, "Connection refused");
    for (const auto& [t, bytes] : c.received) s.apply(decodeFeedback(bytes), t);
    EXPECT_EQ(s.linkState(c.now), c.expected) << c.what;
  }
}

// Codes 9 to 13 are 8 plus a plain mode: 9 is trim with read (1), 13 is trim with off (5). 8 and
// 14 would need modes 0 and 6, which have no name either.
TEST(ConsoleState, AutomationModeNames) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "unknown"}, {1, "read"}, {5, "off"}, {6, "unknown"}, {9, "trim+read"}, {10, "trim+touch"},
      {13, "trim+off"}, {14, "unknown"}, {8, "unknown"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(autoModeName(code), name) << int{code};
}

}  // namespace
}  // namespace krv::phone
