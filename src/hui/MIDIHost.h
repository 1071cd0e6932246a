// One HUI surface's virtual port pair: raw bytes out, raw bytes in, nothing of HUI.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hui/MIDIBackend.h"
#include "runtime/Result.h"
#include "runtime/TaskRunner.h"

namespace krv {

// The signed 32-bit integer whose big-endian bytes are the four ASCII characters.
constexpr std::int32_t fourCharCode(std::string_view code) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < code.size(); ++i) value = (value << 8) | static_cast<unsigned char>(code[i]);
    return static_cast<std::int32_t>(value);
}

// The fixed identity of each surface's ports, the same on every launch.
struct MIDISurfaceIdentity {
    std::string_view name;
    std::int32_t srcUID;
    std::int32_t dstUID;
};
inline constexpr MIDISurfaceIdentity surfaceAIdentity{"Korvane", fourCharCode("KvRS"), fourCharCode("KvRD")};
inline constexpr MIDISurfaceIdentity surfaceBIdentity{"Korvane B", fourCharCode("KvSB"), fourCharCode("KvDB")};

// Owned by a std::shared_ptr: the receive handler and the presence tasks hold it weakly.
class MIDIHost : public std::enable_shared_from_this<MIDIHost> {
public:
    // Spacing of the presence announcement's one-byte messages.
    static constexpr Seconds presenceSpacing = 0.12;
    // Longest piece handed to onIncoming at once; longer messages come in several pieces, in order.
    static constexpr std::size_t maxIncomingBytes = 256;
    // How long stop() waits for its offline message to leave the port. The queue empties in the
    // server's next process cycle, a few milliseconds on an idle machine; on two busy cores a cycle can
    // come hundreds of milliseconds late, and closing the port before it runs loses the message. A
    // server that is gone ends the wait at once, so only a live but starved server uses it up; both
    // surfaces' waits together stay well inside the quit budget.
    static constexpr std::chrono::milliseconds offlineDrainLimit{500};

    // `background` runs the presence tasks and must outlive the host.
    MIDIHost(std::string name, std::int32_t srcUID, std::int32_t dstUID, std::unique_ptr<MIDIBackend> backend,
             TaskRunner& background);
    MIDIHost(const MIDIHost&) = delete;
    MIDIHost& operator=(const MIDIHost&) = delete;

    // Creates the client, the output and the input port, in that order; the first failing step
    // ends it with domain "MIDIHost", code = status, "{step} failed: {status}". Call once per backend.
    Status start();

    // One message from the output port. Nothing happens for an empty array or without a source.
    void send(std::span<const std::uint8_t> bytes);

    // max(times, 1) single 0xFF bytes, at 0, 0.12, 0.24 … s on the background runner.
    void announcePresence(int times);

    // Receives every non-empty message that arrives at the input port, in pieces of at most 256
    // bytes, on the backend's receive thread. Install before start.
    std::function<void(const std::vector<std::uint8_t>&)> onIncoming;

    const std::string name;
    const std::int32_t srcUID;
    const std::int32_t dstUID;

    bool hasClient() const { return client_.load(); }
    bool hasSource() const { return source_.load(); }
    bool hasDestination() const { return destination_.load(); }

    // The MIDI library's text for the latest failure, for the log; empty when none.
    std::string backendError() const;
    // Set when start failed because the MIDI system is not there at all.
    std::optional<MIDIUnavailable> unavailable() const;
    // True once the MIDI system went away under this host's ports; any thread.
    bool systemLost() const;

    // Drops the current ports, as stop does, and takes a fresh backend for the next start: how the
    // surface comes back after its MIDI system was missing or went away. Not from the receive callback.
    void renew(std::unique_ptr<MIDIBackend> fresh);

    // Closes the ports for good, at shutdown: a last 0xFF tells the host the surface goes offline
    // (waiting at most offlineDrainLimit for it to leave); afterwards nothing is received and sends do nothing.
    // Returns once a receive callback that is running has finished, so the host can then be released
    // from any thread. Must not be called from the receive callback itself.
    void stop();

private:
    void deliver(std::span<const std::uint8_t> bytes);

    // Guards backend_ against stop() while other threads send; held only for the backend call.
    mutable std::mutex backendLock_;
    std::unique_ptr<MIDIBackend> backend_;
    TaskRunner& background_;
    // Stand in for the platform's endpoint references: false means that endpoint does not exist.
    std::atomic<bool> client_{false};
    std::atomic<bool> source_{false};
    std::atomic<bool> destination_{false};
};

}  // namespace krv
