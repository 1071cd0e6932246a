// Framing of a MIDI byte stream into whole messages, one byte at a time, as a receiver must: running
// status, real-time bytes anywhere, and recovery from whatever a sender cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace krv {

// One whole message the stream produced. `sysex` is valid until the next push.
struct MIDIStreamEvent {
    enum class Kind { channel, sysex, realTime };
    Kind kind;
    // Channel messages: the status and up to two data bytes (0 where the message has fewer).
    // Real-time messages: the byte in `status`.
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    // System-exclusive messages: the bytes from 0xF0 to 0xF7, both included.
    std::span<const std::uint8_t> sysex;
};

// The rules, as MIDI 1.0 has them:
// - a channel status (0x80-0xEF) becomes the running status: data bytes without a status of their
//   own belong to further messages of that kind, until another status byte other than real-time;
// - a status byte in the middle of a message ends that message unfinished (it is dropped) and
//   starts its own, so a value is never taken from a byte of 0x80 or more;
// - real-time bytes (0xF8-0xFF) stand alone wherever they come, inside a message or a
//   system-exclusive message included, and change nothing of the message around them;
// - any status byte other than real-time ends a system-exclusive message; one ended that way
//   is dropped, as is one longer than maxSysexBytes, which is read to its end but not kept;
// - system-common messages (0xF1-0xF6) and a lone 0xF7 cancel the running status.
// Pushing is packet-boundary blind: the same bytes give the same messages however they are split.
class MIDIStreamReader {
public:
    // Longest system-exclusive message kept, 0xF0 and 0xF7 included. HUI's longest (a display
    // message with every slot) is far shorter; anything longer than a piece of input is not ours.
    static constexpr std::size_t maxSysexBytes = 256;

    std::optional<MIDIStreamEvent> push(std::uint8_t byte);

private:
    std::optional<MIDIStreamEvent> pushInSysex(std::uint8_t byte);
    void startStatus(std::uint8_t status);
    std::optional<MIDIStreamEvent> pushData(std::uint8_t byte);

    // The status the next data bytes belong to; 0 when data bytes are to be skipped.
    std::uint8_t status_ = 0;
    // Whether status_ stays after its message is complete (channel messages only).
    bool running_ = false;
    std::uint8_t data_[2] = {0, 0};
    std::size_t dataCount_ = 0;

    bool inSysex_ = false;
    bool sysexTooLong_ = false;
    std::vector<std::uint8_t> sysex_;
};

}  // namespace krv
