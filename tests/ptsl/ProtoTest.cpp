/*
 * Checks the protobuf wire format byte by byte, in both directions. Tables pair values with their
 * exact varint encoding, and raw messages with the fields and error they must give. The reader
 * tests mostly go through readAll, which drains a reader into one comparable result and keeps the
 * fields that came before a failure. The last test cuts one valid message at every length and
 * compares each result with the full read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ptsl/ProtoReader.h"
#include "ptsl/ProtoWriter.h"

namespace krv {
namespace {

struct VarintCase {
    std::uint64_t value;
    Bytes bytes;
};

// A varint carries seven bits per byte, lowest group first, with the high bit set while more
// follow. 300 is 2 * 128 + 44, so it gives 0x2C | 0x80 = 0xAC, then 0x02. The cases sit on both
// sides of the steps in length, such as 127 and 128, and reach the tenth byte, which has room for
// bit 63 alone.
TEST(ProtoWriterTest, VarintEncodesBoundaryValues) {
    const std::vector<VarintCase> cases = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {150, {0x96, 0x01}},
        {300, {0xAC, 0x02}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {0xFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {1ull << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtoWriter::varint(c.value), c.bytes) << c.value;
    }
}

// Everything a reader returns, flattened so a whole message compares in one go.
struct ReadField {
    int field;
    int wireType;
    // Filled for length-delimited fields; the cases expect it empty for varint and fixed ones.
    std::string value;
    std::uint64_t varint;
    // Lets gtest compare whole vectors of fields with EXPECT_EQ.
    bool operator==(const ReadField&) const = default;
};

struct ReadOutcome {
    std::vector<ReadField> fields;
    std::optional<std::string> error;  // English text of the failure that ended the message
};

// Tells apart the three answers of next(): a failure, success without a field at the end of the
// message, and success with a field.
ReadOutcome readAll(const Bytes& bytes) {
    ProtoReader reader(bytes);
    ReadOutcome out;
    // The bound turns a reader that stops advancing into a test failure instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        auto next = reader.next();
        if (!next.ok()) {
            EXPECT_EQ(next.error().kind, PTSLError::Kind::malformedResponse);
            out.error = next.error().text;
            return out;
        }
        if (!next.value()) return out;
        const ProtoField& f = *next.value();
        out.fields.push_back({f.field, f.wireType, std::string(asText(f.value)), f.varint});
    }
    ADD_FAILURE() << "reader never reached the end";
    return out;
}

struct ReaderCase {
    const char* name;
    Bytes bytes;
    // Fields expected before the end or the failure, so a case can have both fields and an error.
    std::vector<ReadField> fields;
    std::optional<std::string> error;
};

// A key is the field number shifted left by three, plus the wire type: 0x12 is field 2, type 2.
// The two-byte key 0xA2 0x06 decodes to 34 + 6 * 128 = 802, which is field 100, type 2. In the
// overflow case the length is UINT64_MAX, so adding it to the position would wrap around and could
// pass a simple bounds check.
TEST(ProtoReaderTest, ReadsFieldsAndReportsEachMalformation) {
    const std::vector<ReaderCase> cases = {
        {"empty message", {}, {}, std::nullopt},
        {"varint field", {0x08, 0x96, 0x01}, {{1, 0, "", 150}}, std::nullopt},
        {"largest varint", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         {{1, 0, "", UINT64_MAX}}, std::nullopt},
        {"tenth byte keeps only bit 63", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         {{1, 0, "", UINT64_MAX}}, std::nullopt},
        {"varint too long", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {},
         "varint too long"},
        {"lone continuation byte as key", {0x80}, {}, "varint truncated"},
        {"varint value cut", {0x08, 0x96}, {}, "varint truncated"},
        {"varint value missing", {0x08}, {}, "varint truncated"},
        {"length-delimited", {0x12, 0x02, 0x61, 0x62, 0x18, 0x05}, {{2, 2, "ab", 0}, {3, 0, "", 5}}, std::nullopt},
        {"empty length-delimited", {0x12, 0x00}, {{2, 2, "", 0}}, std::nullopt},
        {"length beyond the bytes", {0x12, 0x05, 0x61, 0x62}, {}, "length exceeds available bytes"},
        {"length that would overflow the position",
         {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, {}, "length exceeds available bytes"},
        {"length varint cut", {0x12}, {}, "varint truncated"},
        {"fixed32 skipped", {0x1D, 1, 2, 3, 4, 0x08, 0x01}, {{3, 5, "", 0}, {1, 0, "", 1}}, std::nullopt},
        {"fixed32 cut", {0x1D, 1, 2, 3}, {}, "fixed32 truncated"},
        {"fixed64 skipped", {0x09, 1, 2, 3, 4, 5, 6, 7, 8}, {{1, 1, "", 0}}, std::nullopt},
        {"fixed64 cut", {0x09, 1, 2, 3, 4, 5, 6, 7}, {}, "fixed64 truncated"},
        {"group start", {0x0B}, {}, "unknown wire type 3"},
        {"group end", {0x0C}, {}, "unknown wire type 4"},
        {"wire type 6", {0x0E}, {}, "unknown wire type 6"},
        {"wire type 7 after a good field", {0x08, 0x01, 0x0F}, {{1, 0, "", 1}}, "unknown wire type 7"},
        {"two-byte key", {0xA2, 0x06, 0x01, 0x7A}, {{100, 2, "z", 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const ReadOutcome got = readAll(c.bytes);
        // Fields are compared even when an error is expected, so a good field before a bad key
        // must survive.
        EXPECT_EQ(got.fields, c.fields) << c.name;
        EXPECT_EQ(got.error, c.error) << c.name;
    }
}

TEST(ProtoReaderTest, TruncatedVarintLeavesPositionAtEndAndTooLongAfterTenthByte) {
    const Bytes cut = {0x08, 0x96};
    ProtoReader truncated(cut);
    EXPECT_FALSE(truncated.next().ok());
    EXPECT_EQ(truncated.position(), cut.size());

    const Bytes tooLong = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    ProtoReader reader(tooLong);
    EXPECT_FALSE(reader.next().ok());
    // One key byte plus ten varint bytes; the twelfth byte stays unread.
    EXPECT_EQ(reader.position(), 11u);
}

// A response-shaped message: a nested header, text, a skipped fixed field and a long varint.
Bytes goldenMessage() {
    // The encoded fields take 4, 7, 5, 9 and 3 bytes, 28 in all. The nested header counts as one
    // field, since the reader returns its two bytes as a plain value.
    return {0x0A, 0x02, 0x18, 0x04,                          // field 1: header { status 4 }
            0x12, 0x05, '{', '"', 'a', '"', '}',             // field 2: text (cut below: "{"a"}")
            0x1D, 0x01, 0x02, 0x03, 0x04,                    // field 3: fixed32
            0x21, 1, 2, 3, 4, 5, 6, 7, 8,                    // field 4: fixed64
            0x28, 0xAC, 0x02};                               // field 5: 300
}

// Cutting a valid message anywhere must give a clean error or a clean shorter read, never garbage.
TEST(ProtoReaderTest, GoldenMessageCutAtEveryLengthFailsCleanly) {
    const Bytes whole = goldenMessage();
    const ReadOutcome full = readAll(whole);
    // Fatal checks, because the code below indexes into full.fields.
    ASSERT_FALSE(full.error.has_value());
    ASSERT_EQ(full.fields.size(), 5u);
    EXPECT_EQ(full.fields[4].varint, 300u);

    // Field boundaries: a cut exactly there is a complete shorter message.
    const std::vector<std::size_t> boundaries = {0, 4, 11, 16, 25, whole.size()};
    // The boundaries are running sums of the field sizes: 4, 4 + 7 = 11, 16, 25 and 28. Length 0
    // is among them because an empty message is valid.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const ReadOutcome got = readAll(cut);
        const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
        // A cut at 12 leaves the lone key 0x1D, so fixed32 is truncated and an error is due; a cut
        // at 11 ends cleanly after two fields.
        EXPECT_EQ(got.error.has_value(), !atBoundary) << "length " << length;
        // Whatever was read before the cut is exactly the golden prefix.
        ASSERT_LE(got.fields.size(), full.fields.size()) << "length " << length;
        for (std::size_t i = 0; i < got.fields.size(); ++i) EXPECT_EQ(got.fields[i], full.fields[i]);
    }
}

}  // namespace
}  // namespace krv
