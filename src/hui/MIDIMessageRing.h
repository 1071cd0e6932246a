// Whole MIDI messages handed from senders to a real-time reader through a fixed byte ring.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace krv {

// One producer and one consumer, no locks and no allocation after construction, so the consumer
// may be a JACK process callback. Each message is stored as a two-byte length and its bytes; a
// message is either wholly in the ring or not at all.
class MIDIMessageRing {
public:
    static constexpr std::size_t maxMessageBytes = 0xFFFF;

    // `capacityBytes` is rounded up to a power of two.
    explicit MIDIMessageRing(std::size_t capacityBytes);

    // Producer side. False (and nothing stored) when the message is empty, longer than
    // maxMessageBytes, or does not fit in the free space now.
    bool push(std::span<const std::uint8_t> message);

    // Either side: true once the consumer has taken every message pushed so far.
    bool drained() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

    // Consumer side: the length of the oldest message, 0 when the ring is empty.
    std::size_t frontSize() const;
    // Copies the oldest message into `out` (at least frontSize() bytes) and removes it.
    void popInto(std::span<std::uint8_t> out);
    // Removes the oldest message unread.
    void drop();

private:
    void copyOut(std::size_t from, std::span<std::uint8_t> out) const;
    void copyIn(std::size_t to, std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> bytes_;
    const std::size_t mask_;
    // Running byte counts; only their difference wraps. head_ is written by the consumer, tail_ by the producer.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace krv
