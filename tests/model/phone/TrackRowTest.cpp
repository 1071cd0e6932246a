#include "model/phone/TrackRow.h"

#include <gtest/gtest.h>

#include <string>

#include "model/phone/Bytes.h"

namespace krv {
namespace {

using test::bytes;
using test::bytesOf;
using test::hex;
using test::join;

// A session of three tracks whose side lists are deliberately of different lengths.
struct Session {
    std::vector<std::string> trackMap = {"Kick", "Snr", "Bass"};
    std::vector<std::string> trackMapFull = {"Kick In", ""};
    std::vector<std::optional<std::uint32_t>> trackMapColors = {0xC0FFEE, std::nullopt};
    std::vector<bool> trackMapInputMon = {false, true};
    std::vector<std::string> trackMapComments = {"dry"};
    std::vector<std::optional<double>> sessFaders = {0.5, std::nullopt};
    std::vector<bool> sessMutes = {true};
    std::vector<bool> sessSolos = {false, true};
    std::vector<bool> sessRecs = {true, false, true};
    std::vector<bool> sessSelects = {false, true};

    SessionLists lists() const {
        return {trackMap, trackMapFull, trackMapColors, trackMapInputMon, trackMapComments,
                sessFaders, sessMutes, sessSolos, sessRecs, sessSelects};
    }
};

TEST(TrackRow, GoldenRows) {
    const Session s;
    // index | fader known, value | mute solo rec | colour known, r g b | mon sel | name | comment
    EXPECT_EQ(hex(buildTrackRow(0, s.lists())),
              hex(join({bytes({0x01, 0x1B, 0x00, 0x00, 1, 0x1F, 0xFF, 1, 0, 1, 1, 0xC0, 0xFF, 0xEE, 0, 0, 7}),
                        bytesOf("Kick In"), bytes({3}), bytesOf("dry")})));
    // The full-name list reaches index 1 with an empty entry: the row's name is empty, not "Snr".
    EXPECT_EQ(hex(buildTrackRow(1, s.lists())),
              hex(bytes({0x01, 0x1B, 0x00, 0x01, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0})));
    // Beyond the full names: the map's name; beyond every other list: unknown and off.
    EXPECT_EQ(hex(buildTrackRow(2, s.lists())),
              hex(join({bytes({0x01, 0x1B, 0x00, 0x02, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4}), bytesOf("Bass"),
                        bytes({0})})));
    // Beyond the map itself: an empty row, still framed with its index.
    EXPECT_EQ(hex(buildTrackRow(300, s.lists())),
              hex(bytes({0x01, 0x1B, 0x01, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

TEST(TrackRow, FaderAndTextsAreBounded) {
    TrackRow row;
    row.index = 7;
    row.fader = 1.7;
    row.name = std::string(60, 'n');
    row.comment = std::string(198, 'c') + "\xE6\x97\xA5";  // the character would end at byte 201
    const Datagram d = buildTrackRow(row);
    EXPECT_EQ(hex(Datagram(d.begin(), d.begin() + 7)), "01 1B 00 07 01 3F FF");
    ASSERT_EQ(d[16], 48);
    EXPECT_EQ(d[17 + 48], 198);
    EXPECT_EQ(d.size(), 18u + 48u + 198u);

    row.comment = std::string(250, 'c');
    EXPECT_EQ(buildTrackRow(row).size(), 266u);  // the largest row there is
}

// A name from Pro Tools with a NUL reaches the phone with U+FFFD in its place; a comment keeps its lines.
TEST(TrackRow, ControlCharactersInTheNameAreReplacedTheCommentKeepsItsLines) {
    TrackRow row;
    row.name = std::string("Vox\0\x1B", 5);
    row.comment = "take 3\nkeep";
    const Datagram d = buildTrackRow(row);
    ASSERT_EQ(d[16], 9);
    EXPECT_EQ(hex(Datagram(d.begin() + 17, d.begin() + 26)), "56 6F 78 EF BF BD EF BF BD");
    ASSERT_EQ(d[26], 11);
    EXPECT_EQ(std::string(d.begin() + 27, d.end()), "take 3\nkeep");
}

}  // namespace
}  // namespace krv
