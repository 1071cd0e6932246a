// One meter line a second for the full-screen event list: the count, how many strips showed any
// signal and each strip's peak over the window.
#include <gtest/gtest.h>

#include "MeterSummary.h"

namespace krv::phone {
namespace {

Meters levels(std::vector<MeterLevels> strips) { return Meters{std::move(strips)}; }

TEST(MeterSummary, OneLinePerWindowWithPeaksOfEitherSide) {
  MeterSummary summary(1.0);
  std::vector<std::string> lines;
  // 60 a second for 2.5 s; strip 0 peaks on the right, strip 1 rises, strip 2 stays silent.
  for (int i = 0; i <= 150; ++i) {
    const double t = 10.0 + i / 60.0;
    const auto rising = static_cast<std::uint8_t>(std::min(12, i / 10));
    auto line = summary.add(levels({{3, static_cast<std::uint8_t>(i == 30 ? 11 : 4)}, {rising, 0}, {0, 0}}), t);
    if (line) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 2u) << "2.5 s of meters make two full windows";
  EXPECT_EQ(lines[0], "meters 61 datagrams in 1.0 s, 2/3 strips lit, peaks=11,6,0");
  EXPECT_EQ(lines[1], "meters 61 datagrams in 1.0 s, 2/3 strips lit, peaks=4,12,0");
}

TEST(MeterSummary, SilenceAndAWidthChangeAreReportedAsTheyAre) {
  struct Case {
    const char* what;
    std::vector<Meters> datagrams;  // one every 0.5 s
    std::string line;
  };
  const std::vector<Case> cases{
      {"all silent", {levels({{0, 0}, {0, 0}}), levels({{0, 0}, {0, 0}}), levels({{0, 0}, {0, 0}})},
       "meters 3 datagrams in 1.0 s, 0/2 strips lit, peaks=0,0"},
      {"the window widens to 16 strips midway",
       {levels({{5, 0}}), levels(std::vector<MeterLevels>(16, MeterLevels{0, 0})),
        levels(std::vector<MeterLevels>(16, MeterLevels{0, 2}))},
       "meters 3 datagrams in 1.0 s, 16/16 strips lit, peaks=5,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2"},
  };
  for (const Case& c : cases) {
    MeterSummary summary(1.0);
    std::optional<std::string> last;
    for (std::size_t i = 0; i < c.datagrams.size(); ++i) last = summary.add(c.datagrams[i], 20.0 + 0.5 * i);
    ASSERT_TRUE(last) << c.what;
    EXPECT_EQ(*last, c.line) << c.what;
  }
}

}  // namespace
}  // namespace krv::phone
