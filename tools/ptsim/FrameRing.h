// A single-producer, single-consumer ring of small framed messages ([tag][length][bytes]) for the
// JACK process callback: no locks, no allocation after construction, and atomics a thread
// sanitizer can see (libjack's own ring buffer synchronises in uninstrumented code).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace krv::ptsim {

class FrameRing {
public:
    explicit FrameRing(std::size_t capacity) : buffer_(capacity) {}

    // Producer: appends a whole frame or nothing (false when it does not fit).
    bool push(std::uint8_t tag, const std::uint8_t* data, std::size_t size);

    // Consumer: the front frame's tag and size, false when the ring is empty.
    bool front(std::uint8_t& tag, std::size_t& size) const;
    // Consumer: copies the front frame's bytes (its size from front()) and removes the frame.
    void pop(std::uint8_t* out);

private:
    static constexpr std::size_t kHeader = 3;
    void copyIn(std::size_t at, const std::uint8_t* data, std::size_t size);
    void copyOut(std::size_t at, std::uint8_t* out, std::size_t size) const;

    std::vector<std::uint8_t> buffer_;
    std::atomic<std::size_t> head_{0};  // total bytes written; written by the producer
    std::atomic<std::size_t> tail_{0};  // total bytes read; written by the consumer
};

}  // namespace krv::ptsim
