/*
 * Stores what the host asks of its MIDI backend in a record that the test also holds, and answers
 * with statuses the test has set there. The backend's methods here and the record's accessors take
 * the record's mutex, so a test can read while another thread sends. Packets go the other way
 * through deliver, which calls the handler kept by createDestination.
 */
#include "support/RecordingMIDIBackend.h"

namespace krv {

std::vector<std::string> MIDIBackendRecord::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

std::vector<std::vector<std::uint8_t>> MIDIBackendRecord::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void MIDIBackendRecord::clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

std::optional<std::int32_t> MIDIBackendRecord::sourceUID() const {
    std::lock_guard lock(mutex_);
    return sourceUID_;
}

std::optional<std::int32_t> MIDIBackendRecord::destinationUID() const {
    std::lock_guard lock(mutex_);
    return destinationUID_;
}

// The handler is copied under the lock and called without it: a handler that replies through
// send() takes the same mutex and would deadlock otherwise.
bool MIDIBackendRecord::deliver(std::span<const std::uint8_t> packet) {
    MIDIBackend::PacketHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler) return false;
    handler(packet);
    return true;
}

std::optional<MIDIUnavailable> RecordingMIDIBackend::unavailable() const {
    std::lock_guard lock(record_->mutex_);
    // A reason set by the test shows only together with the server-unavailable client status; with
    // another status it is withheld.
    return record_->clientStatus == midiStatusServerUnavailable ? record_->unavailable : std::nullopt;
}

int RecordingMIDIBackend::createClient(const std::string& name) {
    std::lock_guard lock(record_->mutex_);
    // Recorded before the status is returned, so steps() also lists attempts that fail.
    record_->steps_.push_back("client " + name);
    return record_->clientStatus;
}

int RecordingMIDIBackend::createSource(const std::string& name) {
    std::lock_guard lock(record_->mutex_);
    record_->steps_.push_back("source " + name);
    return record_->sourceStatus;
}

int RecordingMIDIBackend::createDestination(const std::string& name, PacketHandler handler) {
    std::lock_guard lock(record_->mutex_);
    record_->steps_.push_back("destination " + name);
    // A failed step leaves no port behind, so nothing can arrive.
    if (record_->destinationStatus == 0) record_->handler_ = std::move(handler);
    return record_->destinationStatus;
}

void RecordingMIDIBackend::setSourceUniqueID(std::int32_t uid) {
    std::lock_guard lock(record_->mutex_);
    record_->sourceUID_ = uid;
}

void RecordingMIDIBackend::setDestinationUniqueID(std::int32_t uid) {
    std::lock_guard lock(record_->mutex_);
    record_->destinationUID_ = uid;
}

void RecordingMIDIBackend::send(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(record_->mutex_);
    // The span does not own its bytes, so they are copied; each call stays a separate entry, which
    // lets tests check message boundaries.
    record_->sent_.emplace_back(bytes.begin(), bytes.end());
}

}  // namespace krv
