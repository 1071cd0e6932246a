/*
 * Queues whole messages in a byte ring between one pushing and one reading thread, without a lock.
 * Each is stored as a two-byte length, high byte first, then its bytes. Only push moves tail_,
 * only popInto and drop move head_; each release store pairs with the other side's acquire load,
 * so bytes are complete before their position shows.
 */
#include "hui/MIDIMessageRing.h"

#include <algorithm>
#include <array>
#include <bit>

namespace krv {

namespace {

constexpr std::size_t lengthBytes = 2;

}  // namespace

// The power-of-two size lets mask_ stand in for a modulo: 1000 becomes 1024 with mask 1023.
MIDIMessageRing::MIDIMessageRing(std::size_t capacityBytes)
    : bytes_(std::bit_ceil(std::max<std::size_t>(capacityBytes, 2 * lengthBytes))), mask_(bytes_.size() - 1) {}

bool MIDIMessageRing::push(std::span<const std::uint8_t> message) {
    if (message.empty() || message.size() > maxMessageBytes) return false;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    // Positions grow without being reduced to the ring size, so the unsigned difference is the
    // fill even after they overflow.
    const std::size_t used = tail - head_.load(std::memory_order_acquire);
    if (bytes_.size() - used < lengthBytes + message.size()) return false;
    const std::array<std::uint8_t, lengthBytes> length{static_cast<std::uint8_t>(message.size() >> 8),
                                                       static_cast<std::uint8_t>(message.size() & 0xFF)};
    copyIn(tail, length);
    copyIn(tail + lengthBytes, message);
    tail_.store(tail + lengthBytes + message.size(), std::memory_order_release);
    return true;
}

std::size_t MIDIMessageRing::frontSize() const {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    // 0 can only mean an empty ring, because push refuses empty messages.
    if (tail_.load(std::memory_order_acquire) == head) return 0;
    std::array<std::uint8_t, lengthBytes> length{};
    copyOut(head, length);
    return (std::size_t{length[0]} << 8) | length[1];
}

void MIDIMessageRing::popInto(std::span<std::uint8_t> out) {
    const std::size_t size = frontSize();
    if (size == 0) return;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    // A shorter buffer gets only the first bytes; the rest is dropped, as head_ passes the whole
    // message.
    copyOut(head + lengthBytes, out.first(std::min(size, out.size())));
    head_.store(head + lengthBytes + size, std::memory_order_release);
}

void MIDIMessageRing::drop() {
    const std::size_t size = frontSize();
    if (size == 0) return;
    head_.store(head_.load(std::memory_order_relaxed) + lengthBytes + size, std::memory_order_release);
}

void MIDIMessageRing::copyIn(std::size_t to, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[(to + i) & mask_] = bytes[i];
}

void MIDIMessageRing::copyOut(std::size_t from, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[(from + i) & mask_];
}

}  // namespace krv
