// Header compression as this client needs it: a full decoder for what servers send (static and
// dynamic tables, Huffman strings) and the encoder's pieces for what we send (literals never
// indexed, never Huffman-coded, so our dynamic table stays empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ptsl/Bytes.h"

namespace krv {

struct HeaderField {
    std::string name;
    std::string value;
    bool operator==(const HeaderField&) const = default;
};

using HeaderList = std::vector<HeaderField>;

class HpackDecoder {
public:
    // The dynamic table may never grow beyond this (our SETTINGS_HEADER_TABLE_SIZE, the default).
    static constexpr std::size_t maxTableSize = 4096;
    // A decoded block larger than this is refused, so a peer cannot make us hold unbounded headers.
    static constexpr std::size_t maxHeaderListSize = 65536;

    // The fields of one complete header block, or none on any compression error (after which the
    // connection cannot go on: the table may be out of step with the peer's).
    std::optional<HeaderList> decode(ByteView block);

    std::size_t tableSize() const { return size_; }

private:
    std::optional<HeaderField> field(std::size_t index) const;
    void insert(HeaderField entry);
    void evictTo(std::size_t limit);

    std::deque<HeaderField> table_;  // newest first
    std::size_t size_ = 0;
    std::size_t limit_ = maxTableSize;
};

namespace hpack {

// An integer with an N-bit prefix; `firstByte` carries the bits above the prefix.
void appendInteger(Bytes& to, std::uint8_t firstByte, int prefixBits, std::uint64_t value);
// A string literal, never Huffman-coded.
void appendString(Bytes& to, std::string_view text);
// A dynamic table size update (RFC 7541 6.3).
void appendTableSizeUpdate(Bytes& to, std::uint64_t size);

}  // namespace hpack

}  // namespace krv
