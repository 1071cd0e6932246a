// The Mackie HUI protocol for one surface of eight strips: bytes in, callbacks out; callbacks in,
// bytes out through `send`. No I/O of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hui/MIDIStreamReader.h"
#include "runtime/TaskRunner.h"

namespace krv {

// A 0…1 fader value as HUI's two 7-bit controller values, high byte first. NaN and values of
// 1 or more give 16383, negative values 0.
std::pair<std::uint8_t, std::uint8_t> huiFaderBytes(double value);

// Owned by a std::shared_ptr: the delayed switch release holds it weakly.
class HUIEngine : public std::enable_shared_from_this<HUIEngine> {
public:
    using Bytes = std::vector<std::uint8_t>;

    // How long a pressSwitch press is held before its release.
    static constexpr Seconds switchReleaseDelay = 0.06;
    // How long channelMove holds its switch, on the caller's thread.
    static constexpr Seconds channelMoveHold = 0.03;
    // The pause between the switch edges of resetPanAssignToLeft.
    static constexpr Seconds panAssignStep = 0.06;
    // Unknown controllers reported at most, each once.
    static constexpr std::size_t unknownControllerLimit = 24;

    // `background` runs the delayed switch releases and must outlive the engine.
    explicit HUIEngine(TaskRunner& background);
    HUIEngine(const HUIEngine&) = delete;
    HUIEngine& operator=(const HUIEngine&) = delete;

    // Callbacks, installed once before the ports start. Inbound ones run on the MIDI receive thread.
    std::function<void(const Bytes&)> send = [](const Bytes&) {};
    std::function<void(const std::string&)> log = writeLineToStdout;
    std::function<void(int strip, double value)> onFaderFeedback;
    std::function<void(int strip, const std::string& name)> onTrackName;
    std::function<void(int strip, int side, int level)> onMeter;
    std::function<void(int zone, int port, bool on)> onLed;
    std::function<void(int strip, int ring, bool centre, bool panRightSide)> onVpot;
    std::function<void(const std::string& text, std::optional<bool> value)> onSelectAssign;
    // Lines only worth having while diagnosing (KRV_DEBUG); the default drops them.
    std::function<void(const std::string&)> debugLog = [](const std::string&) {};
    // The one sleep of channelMove and resetPanAssignToLeft; a seam so tests need not wait.
    std::function<void(Seconds)> sleep = sleepOnThisThread;

    // Held around each zone select and its port message so they reach Pro Tools back to back.
    // Callers that send such pairs themselves take it too; never hold it across a sleep.
    std::mutex txLock;

    // Outbound operations, callable from any thread except where noted.
    void sendFader(int strip, double value);
    void touch(int strip);
    void release(int strip);
    // Press now, release 0.06 s later on the background runner; returns at once.
    void pressSwitch(int zone, int port);
    void switchEdge(int zone, int port, bool on);
    // Blocks the caller for 0.03 s; never call it on the MIDI receive thread.
    void channelMove(int port);
    void sendVpotDelta(int strip, int delta);
    // Blocks the caller for about 0.18 s; never call it on the MIDI receive thread.
    void resetPanAssignToLeft();

    bool panRightSide() const;
    void setPanRightSide(bool right);

    int pingCount() const { return pingCount_.load(); }

    // Inbound, on the MIDI receive thread only: the bytes of one received packet, read as a stream
    // (a message may go on in the next packet).
    void handleIncoming(std::span<const std::uint8_t> bytes);
    void handleVoice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
    void handleSysex(std::span<const std::uint8_t> message);

    static void writeLineToStdout(const std::string& line);
    static void sleepOnThisThread(Seconds seconds);

private:
    // The message sendPair builds, reused under txLock: a fader move then allocates nothing.
    Bytes pairMessage_ = Bytes(3);
    void sendPair(std::uint8_t controller1, std::uint8_t value1, std::uint8_t controller2, std::uint8_t value2);
    void sendSwitchPair(int zoneByte, int portByte);
    void handleStreamEvent(const MIDIStreamEvent& event);
    void handleLedPort(std::uint8_t value);
    void handleController(std::uint8_t controller, std::uint8_t value);
    void handleFaderLow(int strip, std::uint8_t lo);
    void handleUnknownController(std::uint8_t controller, std::uint8_t value);
    void handlePing();

    TaskRunner& background_;

    mutable std::mutex panLock_;
    bool panRightSide_ = false;

    std::atomic<int> pingCount_{0};

    // Touched only on the MIDI receive thread.
    std::map<int, std::uint8_t> pendingHi_;
    MIDIStreamReader stream_;
    int rxZone_ = -1;
    std::set<std::uint8_t> seenUnknownCC_;
    std::set<std::uint8_t> seenLedStates_;
};

}  // namespace krv
