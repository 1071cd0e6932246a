// The full-screen frame never outgrows the terminal: a taller or wider frame would scroll and tear the view.
#include "Screen.h"

#include <gtest/gtest.h>

#include <cctype>


namespace krv::phone {
namespace {

// Turns a frame into the rows a viewer would see. The frame must begin with the cursor-home
// sequence, so that it is drawn over the previous one.
std::vector<std::string> visibleRows(const std::string& frame) {
  EXPECT_EQ(frame.rfind("\x1b[H", 0), 0u);
  // Drop CSI sequences: ESC '[' parameters, then one final letter.
  std::string plain;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\x1b' && i + 1 < frame.size() && frame[i + 1] == '[') {
      // Leaves i on the final letter, which the loop's own ++i then passes: ESC [ 3 1 m A leaves
      // just A.
      i += 2;
      while (i < frame.size() && !std::isalpha(static_cast<unsigned char>(frame[i]))) ++i;
      continue;
    }
    plain += frame[i];
  }
  std::vector<std::string> rows;
  std::size_t at = 0;
  // Rows are separated, not ended, by CR LF. One after the last row would yield an extra empty row
  // here and fail the row count.
  for (;;) {
    const auto end = plain.find("\r\n", at);
    rows.push_back(plain.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return rows;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  // Skips UTF-8 continuation bytes (binary 10xxxxxx), so E3 83 9C counts once.
  for (const char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

ConsoleState busySession() {
  ConsoleState s;
  s.width = 16;
  // Only tracks 90 to 99 exist, so the 16-strip bank reaches past the end of the session.
  s.bankPosition = 90;
  s.trackCount = 100;
  for (std::size_t i = 0; i < maxStrips; ++i) {
    // The control byte 0x01 must not reach the terminal raw; strip 5 should show as N?m5.
    s.strips[i].name = "N\x01m" + std::to_string(i % 10);
    s.strips[i].fullName = "\xE3\x83\x9C\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB a very long full track name";
    s.strips[i].colour = 0x20A0FF;
    s.strips[i].fader = 16383;
    s.strips[i].meter = {12, 12};
  }
  for (std::uint16_t i = 0; i < 100; ++i) {
    TrackRow row;
    row.index = i;
    row.name = std::string(48, 'x');
    row.comment = std::string(200, 'c');
    row.colour = 0xFF0000;
    s.session[i].row = row;
  }
  return s;
}

TEST(Screen, FrameFitsTheTerminal) {
  const ConsoleState state = busySession();
  ViewState view;
  view.target = "[fe80::1234:5678:9abc:def0%wlp2s0]:52700";
  view.cursor = 15;
  // Far more events than even 60 rows can hold.
  for (int i = 0; i < 300; ++i) view.events.push_back("t=1.000 track index=1 name=\"" + std::string(100, 'y') + "\"");
  for (const auto& [rows, cols] : {std::pair{24, 80}, std::pair{8, 40}, std::pair{60, 200}, std::pair{3, 10}}) {
    const auto frame = visibleRows(renderScreen(state, view, 10.0, rows, cols));
    // The renderer never goes below 8 rows by 40 columns, so the 3x10 terminal gets an 8x40 frame.
    const int expectRows = std::max(rows, 8);
    const int expectCols = std::max(cols, 40);
    EXPECT_EQ(frame.size(), static_cast<std::size_t>(expectRows)) << rows << "x" << cols;
    for (const std::string& row : frame) EXPECT_LE(characters(row), static_cast<std::size_t>(expectCols)) << row;
  }
}

TEST(Screen, TallTerminalShowsTheVisibleTracksAndNewestEvents) {
  const ConsoleState state = busySession();
  ViewState view;
  view.events = {"t=1.000 first", "t=2.000 newest"};
  const std::string frame = renderScreen(state, view, 10.0, 60, 200);
  // The first and last existing tracks of the bank at 90.
  EXPECT_NE(frame.find("*   90 "), std::string::npos);
  EXPECT_NE(frame.find("*   99 "), std::string::npos);
  EXPECT_NE(frame.find("t=2.000 newest"), std::string::npos);
  EXPECT_NE(frame.find("N?m5"), std::string::npos) << "control bytes in names are shown as '?'";
}

TEST(Screen, MeterBarsLightACellForAnySignal) {
  struct Case {
    std::uint8_t left, right;
    const char* bars;
  };
  // Each cell covers two levels, rounded up: 1 and 2 light one cell, 3 lights two, 11 and 12 all
  // six. Higher values such as 13 or 200 stay at six.
  const std::vector<Case> cases{
      {0, 0, "------ ------"}, {1, 0, "#----- ------"}, {2, 3, "#----- ##----"},
      {6, 7, "###--- ####--"}, {11, 12, "###### ######"}, {200, 13, "###### ######"},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    state.strips[0].meter = {c.left, c.right};
    const auto frame = visibleRows(renderScreen(state, ViewState{}, 1.0, 24, 200));
    const std::string& row = frame.at(3);  // header, bank line, column titles, strip 0
    // The bars end the row: 6 cells, a blank and 6 cells make 13 characters, taken after trailing
    // blanks are trimmed.
    const std::string tail = row.substr(row.find_last_not_of(' ') + 1 - 13, 13);
    EXPECT_EQ(tail, c.bars) << int(c.left) << "/" << int(c.right) << " in " << row;
  }
}

}  // namespace
}  // namespace krv::phone
