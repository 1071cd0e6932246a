/*
 * Pins the bytes of an encoded PTSL request and the reading of a response, valid or damaged.
 * Expected bytes are written out by hand rather than built with the encoder, so a mistake in the
 * encoder cannot cancel itself out. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ptsl/PTSLMessages.h"

namespace krv {
namespace {

TEST(PTSLMessagesTest, RequestGoldenBytes) {
    struct Case {
        int command;
        std::string session;
        std::string json;
        Bytes expected;
    };
    // The header is field 1: 0x10 carries the command as a varint, 0x18 the constant 5, 0x22 the
    // session. An empty session is left out, so the header shrinks from 8 bytes to 4; an empty
    // body leaves out field 2 as well.
    const std::vector<Case> cases = {
        {3, "S1", "{}", {0x0A, 0x08, 0x10, 0x03, 0x18, 0x05, 0x22, 0x02, 'S', '1', 0x12, 0x02, '{', '}'}},
        {70, "", "{}", {0x0A, 0x04, 0x10, 0x46, 0x18, 0x05, 0x12, 0x02, '{', '}'}},
        {90, "", "", {0x0A, 0x04, 0x10, 0x5A, 0x18, 0x05}},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeRequest(c.command, c.session, c.json), c.expected) << c.command;

    // A long body takes a two-byte length.
    const std::string body(200, 'x');
    const Bytes request = encodeRequest(3, "", body);
    // The header without a session takes six bytes, so the body's tag is at offset 6. 200 is 72 +
    // 1 * 128, hence 0xC8 0x01.
    EXPECT_EQ(Bytes(request.begin() + 6, request.begin() + 9), (Bytes{0x12, 0xC8, 0x01}));
}

TEST(PTSLMessagesTest, DecodesResponseFieldsAndPassesOverOthers) {
    const Bytes message = {0x0A, 0x04, 0x08, 0x07, 0x18, 0x04,  // header { 1: 7, status 4 }
                           0x12, 0x02, '{', '}',                  // body
                           0x1A, 0x01, 'e',                       // error
                           0x20, 0x01,                            // field 4 varint: unknown
                           0x2A, 0x01, 'z'};                      // field 5 text: unknown
    auto got = decodeResponse(message);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().status, 4u);
    EXPECT_EQ(got.value().body, "{}");
    EXPECT_EQ(got.value().error, "e");

    // The outer length 2 is correct, but 0x80 announces another varint byte that the header does
    // not hold.
    const Bytes brokenHeader = {0x0A, 0x02, 0x18, 0x80};
    auto broken = decodeResponse(brokenHeader);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), PTSLError::malformedResponse("varint truncated"));
}

TEST(PTSLMessagesTest, InvalidUTF8IsReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"キック", "キック"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE3\x82", r},                        // a cut sequence is one replacement
        {"\xE3\x82" "a", r + "a"},
        {"\xC0\xAF", r + r},                    // overlong
        {"\xED\xA0\x80", r + r + r},            // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},    // beyond U+10FFFF
        {"\xF0\x9F\x8E\xB9", "\xF0\x9F\x8E\xB9"},
        {"\x80", r},
    };
    for (const auto& c : cases) EXPECT_EQ(repairedUTF8(asBytes(c.in)), c.out) << c.in;
}

TEST(PTSLMessagesTest, RequestJSONFallsBackForInvalidText) {
    EXPECT_EQ(requestJSON({{"enabled", true}}), R"({"enabled":true})");
    // 0xFF cannot occur in UTF-8; the whole request becomes an empty object, not just the bad
    // name.
    EXPECT_EQ(requestJSON({{"track_names", {"bad\xFF"}}}), "{}");
}

}  // namespace
}  // namespace krv
