// A MIDI port pair in memory: records what a MIDIHost asks of it and feeds packets in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hui/MIDIBackend.h"

namespace krv {

// What the backend saw, shared with the test (the host owns the backend itself).
struct MIDIBackendRecord {
    // Statuses the three creation steps return; 0 passes.
    int clientStatus = 0;
    int sourceStatus = 0;
    int destinationStatus = 0;
    // What unavailable() reports, and whether the MIDI system has gone away under the ports.
    std::optional<MIDIUnavailable> unavailable;
    std::atomic<bool> lost{false};
    // Backends made on this record so far.
    std::atomic<int> backendsMade{0};

    // Copies taken under the lock: sends may come from other threads.
    std::vector<std::string> steps() const;
    std::vector<std::vector<std::uint8_t>> sent() const;
    // Forgets what was sent so far (long floods would otherwise keep every reply).
    void clearSent();
    std::optional<std::int32_t> sourceUID() const;
    std::optional<std::int32_t> destinationUID() const;

    // Hands one packet to the handler that createDestination installed, as the MIDI system
    // would on its receive thread. Returns false when no handler is installed.
    bool deliver(std::span<const std::uint8_t> packet);

private:
    friend class RecordingMIDIBackend;
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::optional<std::int32_t> sourceUID_;
    std::optional<std::int32_t> destinationUID_;
    MIDIBackend::PacketHandler handler_;
};

class RecordingMIDIBackend final : public MIDIBackend {
public:
    explicit RecordingMIDIBackend(std::shared_ptr<MIDIBackendRecord> record) : record_(std::move(record)) {
        ++record_->backendsMade;
    }

    int createClient(const std::string& name) override;
    int createSource(const std::string& name) override;
    int createDestination(const std::string& name, PacketHandler handler) override;
    void setSourceUniqueID(std::int32_t uid) override;
    void setDestinationUniqueID(std::int32_t uid) override;
    void send(std::span<const std::uint8_t> bytes) override;
    std::string lastError() const override { return {}; }
    std::optional<MIDIUnavailable> unavailable() const override;
    bool systemLost() const override { return record_->lost.load(); }

private:
    std::shared_ptr<MIDIBackendRecord> record_;
};

}  // namespace krv
