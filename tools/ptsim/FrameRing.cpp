/*
 * Passes tagged byte frames from one writing thread to one reading thread without a lock. push
 * alone advances head_ and pop alone advances tail_; both keep counting past the capacity, and the
 * copy helpers reduce them to a buffer position. The reader calls front for the size, provides
 * that much room, then calls pop.
 */
#include "FrameRing.h"

#include <algorithm>
#include <cstring>

namespace krv::ptsim {

void FrameRing::copyIn(std::size_t at, const std::uint8_t* data, std::size_t size) {
    const std::size_t cap = buffer_.size();
    const std::size_t start = at % cap;
    // A block may run past the end: with capacity 16, 5 bytes at position 14 fill 14 and 15, then
    // 0 to 2.
    const std::size_t first = std::min(size, cap - start);
    std::memcpy(buffer_.data() + start, data, first);
    std::memcpy(buffer_.data(), data + first, size - first);
}

void FrameRing::copyOut(std::size_t at, std::uint8_t* out, std::size_t size) const {
    const std::size_t cap = buffer_.size();
    const std::size_t start = at % cap;
    const std::size_t first = std::min(size, cap - start);
    std::memcpy(out, buffer_.data() + start, first);
    std::memcpy(out + first, buffer_.data(), size - first);
}

bool FrameRing::push(std::uint8_t tag, const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return false;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    if (buffer_.size() - (head - tail) < kHeader + size) return false;
    // The size takes two bytes, high first, hence the 0xFFFF limit: 300 is stored as 0x01, 0x2C.
    const std::uint8_t header[kHeader] = {tag, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)};
    copyIn(head, header, kHeader);
    copyIn(head + kHeader, data, size);
    // Stored last, with release order, so a reader that sees the new head also sees the bytes
    // copied before it.
    head_.store(head + kHeader + size, std::memory_order_release);
    return true;
}

bool FrameRing::front(std::uint8_t& tag, std::size_t& size) const {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    if (head == tail) return false;
    std::uint8_t header[kHeader];
    copyOut(tail, header, kHeader);
    tag = header[0];
    size = (static_cast<std::size_t>(header[1]) << 8) | header[2];
    return true;
}

void FrameRing::pop(std::uint8_t* out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    std::uint8_t tag;
    std::size_t size;
    if (!front(tag, size)) return;
    copyOut(tail + kHeader, out, size);
    // Frees the space for push, so it must follow the copy.
    tail_.store(tail + kHeader + size, std::memory_order_release);
}

}  // namespace krv::ptsim
