/*
 * Turns HPACK header blocks into name and value pairs, and writes the integers and strings that
 * outgoing blocks are built from. Decoding walks a block with a BlockReader, looks indexes up in
 * the static or the dynamic table, and adds to the dynamic table where the block says so. That
 * table and its limit outlive the call, so the blocks of a connection must be decoded in the order
 * they arrived, each once, even when nobody wants their fields. The append functions keep no
 * state.
 */
#include "ptsl/Hpack.h"

#include <array>
#include <string_view>

#include "ptsl/HpackHuffman.h"

namespace krv {

namespace {

// Views of string literals, so the table can be constexpr; field() makes owned strings from them.
struct StaticEntry {
    std::string_view name;
    std::string_view value;
};

// RFC 7541 Appendix A, indices 1-61.
constexpr std::array<StaticEntry, 61> staticTable = {{
    {":authority", ""}, {":method", "GET"}, {":method", "POST"}, {":path", "/"}, {":path", "/index.html"},
    {":scheme", "http"}, {":scheme", "https"}, {":status", "200"}, {":status", "204"}, {":status", "206"},
    {":status", "304"}, {":status", "400"}, {":status", "404"}, {":status", "500"}, {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"}, {"accept-language", ""}, {"accept-ranges", ""}, {"accept", ""},
    {"access-control-allow-origin", ""}, {"age", ""}, {"allow", ""}, {"authorization", ""},
    {"cache-control", ""}, {"content-disposition", ""}, {"content-encoding", ""}, {"content-language", ""},
    {"content-length", ""}, {"content-location", ""}, {"content-range", ""}, {"content-type", ""},
    {"cookie", ""}, {"date", ""}, {"etag", ""}, {"expect", ""}, {"expires", ""}, {"from", ""}, {"host", ""},
    {"if-match", ""}, {"if-modified-since", ""}, {"if-none-match", ""}, {"if-range", ""},
    {"if-unmodified-since", ""}, {"last-modified", ""}, {"link", ""}, {"location", ""}, {"max-forwards", ""},
    {"proxy-authenticate", ""}, {"proxy-authorization", ""}, {"range", ""}, {"referer", ""}, {"refresh", ""},
    {"retry-after", ""}, {"server", ""}, {"set-cookie", ""}, {"strict-transport-security", ""},
    {"transfer-encoding", ""}, {"user-agent", ""}, {"vary", ""}, {"via", ""}, {"www-authenticate", ""},
}};

// Added to the lengths of name and value wherever a size is counted: ":status" with "200" counts 7
// + 3 + 32 = 42.
constexpr std::size_t entryOverhead = 32;

// Reads bytes of one header block; every read fails cleanly at the end.
class BlockReader {
public:
    // Holds only a view, so the block must outlive the reader.
    explicit BlockReader(ByteView bytes) : bytes_(bytes) {}
    bool atEnd() const { return at_ >= bytes_.size(); }
    // Has no end check of its own; callers test atEnd() first.
    std::uint8_t peek() const { return bytes_[at_]; }

    // A prefix with all bits set means that more bytes follow, seven bits each, lowest first. With
    // a 5-bit prefix, 3F E1 1F reads as 31 + 97 + 31 * 128 = 4096.
    std::optional<std::uint64_t> integer(int prefixBits) {
        if (atEnd()) return std::nullopt;
        const std::uint64_t mask = (1U << prefixBits) - 1;
        std::uint64_t value = bytes_[at_++] & mask;
        if (value < mask) return value;
        for (int shift = 0; shift <= 28; shift += 7) {  // at most five continuation bytes: no overflow
            if (atEnd()) return std::nullopt;
            const std::uint8_t byte = bytes_[at_++];
            value += static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        // The fifth continuation byte still asked for another.
        return std::nullopt;
    }

    std::optional<std::string> string() {
        if (atEnd()) return std::nullopt;
        // The top bit of the length byte marks Huffman coding. It is peeked at here because
        // integer(7) masks it off.
        const bool huffman = (peek() & 0x80) != 0;
        const auto length = integer(7);
        // Compared with what is left rather than added to at_, so a huge length cannot wrap
        // around.
        if (!length || *length > bytes_.size() - at_) return std::nullopt;
        const ByteView raw = bytes_.subspan(at_, static_cast<std::size_t>(*length));
        at_ += raw.size();
        if (huffman) return huffmanDecode(raw);
        return std::string(asText(raw));
    }

private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<HeaderField> HpackDecoder::field(std::size_t index) const {
    if (index == 0) return std::nullopt;
    if (index <= staticTable.size()) {
        const StaticEntry& e = staticTable[index - 1];
        return HeaderField{std::string(e.name), std::string(e.value)};
    }
    // Dynamic entries follow the 61 static ones: index 62 is the newest, at position 0.
    const std::size_t dynamic = index - staticTable.size() - 1;
    if (dynamic >= table_.size()) return std::nullopt;
    return table_[dynamic];
}

// Drops the oldest entries first. size_ has to stay the exact sum of the entry sizes, or the table
// falls out of step with the peer's.
void HpackDecoder::evictTo(std::size_t limit) {
    while (size_ > limit && !table_.empty()) {
        size_ -= table_.back().name.size() + table_.back().value.size() + entryOverhead;
        table_.pop_back();
    }
}

// Makes room before adding: with a limit of 4096, an entry of size 62 first shrinks the table to
// 4034. The entry is an own copy, so evicting the one its name came from does no harm.
void HpackDecoder::insert(HeaderField entry) {
    const std::size_t size = entry.name.size() + entry.value.size() + entryOverhead;
    // An entry larger than the whole table empties it and is not kept (RFC 7541 4.4).
    evictTo(size > limit_ ? 0 : limit_ - size);
    if (size > limit_) return;
    size_ += size;
    table_.push_front(std::move(entry));
}

std::optional<HeaderList> HpackDecoder::decode(ByteView block) {
    BlockReader in(block);
    HeaderList fields;
    std::size_t listSize = 0;
    bool fieldSeen = false;
    while (!in.atEnd()) {
        const std::uint8_t first = in.peek();
        // The leading bits tell the forms apart: 001 is a size update, 1 an indexed field, 01 a
        // literal to be stored, and 0000 or 0001 a literal that is not.
        if ((first & 0xE0) == 0x20) {
            // A size update is only allowed before the first field of a block.
            if (fieldSeen) return std::nullopt;
            const auto size = in.integer(5);
            if (!size || *size > maxTableSize) return std::nullopt;
            // The new limit holds for later blocks too, until another update changes it.
            limit_ = static_cast<std::size_t>(*size);
            evictTo(limit_);
            continue;
        }
        fieldSeen = true;
        HeaderField decoded;
        if ((first & 0x80) != 0) {  // indexed field
            const auto index = in.integer(7);
            if (!index) return std::nullopt;
            auto known = field(static_cast<std::size_t>(*index));
            if (!known) return std::nullopt;
            decoded = std::move(*known);
        } else {
            // Literal with incremental indexing (6-bit index), without indexing or never indexed (4-bit).
            const bool indexing = (first & 0xC0) == 0x40;
            const auto index = in.integer(indexing ? 6 : 4);
            if (!index) return std::nullopt;
            // Index 0 means that the name is spelled out; any other index borrows the name of a
            // table entry and ignores its value.
            if (*index == 0) {
                auto name = in.string();
                if (!name) return std::nullopt;
                decoded.name = std::move(*name);
            } else {
                auto known = field(static_cast<std::size_t>(*index));
                if (!known) return std::nullopt;
                decoded.name = std::move(known->name);
            }
            auto value = in.string();
            if (!value) return std::nullopt;
            decoded.value = std::move(*value);
            // Inserts a copy, since `decoded` itself is moved into the result below.
            if (indexing) insert(decoded);
        }
        // Checked field by field as the list grows: one indexed byte can copy out a table entry of
        // thousands of bytes, so a small block may expand greatly.
        listSize += decoded.name.size() + decoded.value.size() + entryOverhead;
        if (listSize > maxHeaderListSize) return std::nullopt;
        fields.push_back(std::move(decoded));
    }
    return fields;
}

namespace hpack {

// The inverse of BlockReader::integer. For 4096 with 5 bits and first byte 0x20, it writes 3F,
// leaves 4065, then writes E1 (97 with the continue bit) and 1F (31).
void appendInteger(Bytes& to, std::uint8_t firstByte, int prefixBits, std::uint64_t value) {
    const std::uint64_t mask = (1U << prefixBits) - 1;
    if (value < mask) {
        to.push_back(static_cast<std::uint8_t>(firstByte | value));
        return;
    }
    to.push_back(static_cast<std::uint8_t>(firstByte | mask));
    value -= mask;
    while (value >= 0x80) {
        to.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    // Written even when 0: a value equal to the mask needs this byte, because a full prefix
    // promises one.
    to.push_back(static_cast<std::uint8_t>(value));
}

// The 0x00 keeps the Huffman bit clear, so "te" becomes 02 74 65.
void appendString(Bytes& to, std::string_view text) {
    appendInteger(to, 0x00, 7, text.size());
    append(to, asBytes(text));
}

void appendTableSizeUpdate(Bytes& to, std::uint64_t size) { appendInteger(to, 0x20, 5, size); }

}  // namespace hpack

}  // namespace krv
