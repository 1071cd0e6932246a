#include "hui/MIDIStreamReader.h"

namespace krv {

namespace {

constexpr std::uint8_t sysexStart = 0xF0;
constexpr std::uint8_t sysexEnd = 0xF7;
constexpr std::uint8_t firstRealTime = 0xF8;

bool isStatus(std::uint8_t byte) { return byte >= 0x80; }
bool isChannelStatus(std::uint8_t byte) { return byte >= 0x80 && byte < 0xF0; }

// Data bytes that complete a message of this status.
std::size_t dataLength(std::uint8_t status) {
    if (isChannelStatus(status)) {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    }
    switch (status) {
        case 0xF1:  // time-code quarter frame
        case 0xF3:  // song select
            return 1;
        case 0xF2:  // song position
            return 2;
        default:  // tune request and the undefined 0xF4, 0xF5
            return 0;
    }
}

}  // namespace

std::optional<MIDIStreamEvent> MIDIStreamReader::push(std::uint8_t byte) {
    if (byte >= firstRealTime) return MIDIStreamEvent{MIDIStreamEvent::Kind::realTime, byte, 0, 0, {}};
    if (inSysex_) {
        if (auto done = pushInSysex(byte)) return done;
        if (inSysex_ || !isStatus(byte)) return std::nullopt;
        // A status byte ended the message unfinished; it now starts its own.
    }
    if (isStatus(byte)) {
        startStatus(byte);
        return std::nullopt;
    }
    return pushData(byte);
}

// Inside a system-exclusive message: data bytes are kept up to the limit, 0xF7 ends the message,
// and any other status ends it unfinished (the caller then reads that status).
std::optional<MIDIStreamEvent> MIDIStreamReader::pushInSysex(std::uint8_t byte) {
    if (!isStatus(byte)) {
        if (sysexTooLong_) return std::nullopt;
        if (sysex_.size() + 1 >= maxSysexBytes) {
            // No room left for the 0xF7: the message is read to its end and dropped.
            sysexTooLong_ = true;
            sysex_.clear();
        } else {
            sysex_.push_back(byte);
        }
        return std::nullopt;
    }
    inSysex_ = false;
    if (byte != sysexEnd || sysexTooLong_) {
        sysex_.clear();
        return std::nullopt;
    }
    sysex_.push_back(byte);
    return MIDIStreamEvent{MIDIStreamEvent::Kind::sysex, 0, 0, 0, sysex_};
}

void MIDIStreamReader::startStatus(std::uint8_t status) {
    // An unfinished message before this status is dropped.
    dataCount_ = 0;
    if (status == sysexStart) {
        inSysex_ = true;
        sysexTooLong_ = false;
        sysex_.assign(1, sysexStart);
        status_ = 0;
        running_ = false;
        return;
    }
    if (status == sysexEnd) {
        // A lone end: nothing to end, but it is a system-common byte all the same.
        status_ = 0;
        running_ = false;
        return;
    }
    status_ = status;
    running_ = isChannelStatus(status);
    if (dataLength(status) == 0) status_ = 0;
}

std::optional<MIDIStreamEvent> MIDIStreamReader::pushData(std::uint8_t byte) {
    if (status_ == 0) return std::nullopt;  // a data byte that belongs to nothing
    data_[dataCount_++] = byte;
    const std::size_t length = dataLength(status_);
    if (dataCount_ < length) return std::nullopt;
    const MIDIStreamEvent event{MIDIStreamEvent::Kind::channel, status_, data_[0],
                                length == 2 ? data_[1] : std::uint8_t{0}, {}};
    dataCount_ = 0;
    if (!running_) {
        status_ = 0;
        return std::nullopt;  // system-common messages are of no use to a surface
    }
    return event;
}

}  // namespace krv
