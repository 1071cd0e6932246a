#include "hui/HUIEngine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "hui/SmallDisplayCharacters.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

namespace {

constexpr std::uint8_t controlChange = 0xB0;
constexpr std::uint8_t noteOff = 0x80;
constexpr std::uint8_t noteOn = 0x90;
constexpr std::uint8_t polyPressure = 0xA0;

// Switch and LED addressing: a zone select, then a port message (bit 0x40 = pressed / lit).
constexpr std::uint8_t ccZoneSelect = 0x0F;
constexpr std::uint8_t ccPortEdge = 0x2F;
constexpr std::uint8_t ccLedZone = 0x0C;
constexpr std::uint8_t ccLedPort = 0x2C;
constexpr std::uint8_t edgeOn = 0x40;

constexpr int channelZone = 0x0A;
constexpr int assignZone = 0x0B;
constexpr int assignSendA = 7;
constexpr int assignPan = 2;

constexpr std::uint8_t displayHeader[] = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10};
constexpr std::size_t displayMinimumSize = 13;
constexpr std::size_t displaySlotSize = 5;
constexpr int selectAssignAddress = 8;

bool isStrip(int strip) { return strip >= 0 && strip <= 7; }

// 90 00 00, or the same as a note-off: a host whose MIDI layer turns a note-on of velocity 0 into
// a note-off sends 80 00 00, or 80 00 40 where the velocity went through MIDI 2.0's midpoint.
bool isPing(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    if (d1 != 0) return false;
    return (status == noteOn && d2 == 0) || (status == noteOff && (d2 == 0 || d2 == 0x40));
}

std::string format(const char* pattern, unsigned a, unsigned b) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

}  // namespace

std::pair<std::uint8_t, std::uint8_t> huiFaderBytes(double value) {
    // NaN fails every comparison, so it lands on the full-scale branch with values of 1 and more.
    int v = 16383;
    if (value < 1.0) v = value > 0.0 ? static_cast<int>(value * 16383.0) : 0;
    return {static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

HUIEngine::HUIEngine(TaskRunner& background) : background_(background) {}

void HUIEngine::writeLineToStdout(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void HUIEngine::sleepOnThisThread(Seconds seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Outbound ---------------------------------------------------------------------------------------

void HUIEngine::sendPair(std::uint8_t controller1, std::uint8_t value1, std::uint8_t controller2,
                         std::uint8_t value2) {
    std::lock_guard lock(txLock);
    pairMessage_.assign({controlChange, controller1, value1});
    send(pairMessage_);
    pairMessage_.assign({controlChange, controller2, value2});
    send(pairMessage_);
}

void HUIEngine::sendSwitchPair(int zoneByte, int portByte) {
    sendPair(ccZoneSelect, static_cast<std::uint8_t>(zoneByte), ccPortEdge, static_cast<std::uint8_t>(portByte));
}

void HUIEngine::sendFader(int strip, double value) {
    if (!isStrip(strip)) return;
    const auto [hi, lo] = huiFaderBytes(value);
    const auto s = static_cast<std::uint8_t>(strip);
    sendPair(s, hi, static_cast<std::uint8_t>(0x20 + s), lo);
}

void HUIEngine::touch(int strip) {
    if (isStrip(strip)) sendSwitchPair(strip, edgeOn);
}

void HUIEngine::release(int strip) {
    if (isStrip(strip)) sendSwitchPair(strip, 0x00);
}

void HUIEngine::pressSwitch(int zone, int port) {
    const int portBits = port & 0x0F;
    sendSwitchPair(zone, edgeOn + portBits);
    log(bi("→ switch zone" + std::to_string(zone) + " port" + std::to_string(port) + " 押下",
           "→ switch zone" + std::to_string(zone) + " port" + std::to_string(port) + " pressed"));
    background_.postDelayed(switchReleaseDelay, weakTask(weak_from_this(), [zone, portBits](HUIEngine& engine) {
                                engine.sendSwitchPair(zone, portBits);
                            }));
}

void HUIEngine::switchEdge(int zone, int port, bool on) {
    sendSwitchPair(zone & 0x7F, (port & 0x0F) + (on ? edgeOn : 0));
}

void HUIEngine::channelMove(int port) {
    if (port < 0 || port > 3) return;
    sendSwitchPair(channelZone, edgeOn + port);
    sleep(channelMoveHold);
    sendSwitchPair(channelZone, port);
}

void HUIEngine::sendVpotDelta(int strip, int delta) {
    if (!isStrip(strip) || delta == 0) return;
    const int magnitude = std::min(std::abs(delta), 63);
    const int data = delta > 0 ? 0x40 + magnitude : magnitude;
    send(Bytes{controlChange, static_cast<std::uint8_t>(0x40 + strip), static_cast<std::uint8_t>(data)});
}

void HUIEngine::resetPanAssignToLeft() {
    switchEdge(assignZone, assignSendA, true);
    sleep(panAssignStep);
    switchEdge(assignZone, assignSendA, false);
    sleep(panAssignStep);
    switchEdge(assignZone, assignPan, true);
    sleep(panAssignStep);
    switchEdge(assignZone, assignPan, false);
    setPanRightSide(false);
    log(bi("→ パンモードを Pan Left へ強制リセット(SEND A→PAN)", "→ pan mode force-reset to Pan Left (SEND A→PAN)"));
}

bool HUIEngine::panRightSide() const {
    std::lock_guard lock(panLock_);
    return panRightSide_;
}

void HUIEngine::setPanRightSide(bool right) {
    std::lock_guard lock(panLock_);
    panRightSide_ = right;
}

// Inbound ----------------------------------------------------------------------------------------

void HUIEngine::handleIncoming(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (auto event = stream_.push(byte)) handleStreamEvent(*event);
    }
}

void HUIEngine::handleStreamEvent(const MIDIStreamEvent& event) {
    switch (event.kind) {
        case MIDIStreamEvent::Kind::channel:
            // Channel 1 only; the other channels belong to other devices on the same port.
            if (event.status == noteOn || event.status == noteOff || event.status == polyPressure ||
                event.status == controlChange) {
                handleVoice(event.status, event.data1, event.data2);
            }
            return;
        case MIDIStreamEvent::Kind::sysex:
            handleSysex(event.sysex);
            return;
        case MIDIStreamEvent::Kind::realTime:
            // Clock, active sensing and the host's own 0xFF mean nothing to a surface.
            return;
    }
}

void HUIEngine::handleVoice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    if (status == controlChange) {
        handleController(d1, d2);
    } else if (status == polyPressure) {
        // The right side comes as bit 0x10 of the level byte (A0 0y 1v), or of the strip byte
        // (A0 1y v) from some hosts.
        const int strip = d1 & 0x0F;
        const bool right = ((d1 | d2) & 0x10) != 0;
        if (strip <= 7 && onMeter) onMeter(strip, right ? 1 : 0, d2 & 0x0F);
    } else if (isPing(status, d1, d2)) {
        handlePing();
    }
}

void HUIEngine::handleController(std::uint8_t controller, std::uint8_t value) {
    if (controller <= 0x07) {
        pendingHi_[controller] = value;
    } else if (controller >= 0x20 && controller <= 0x27) {
        handleFaderLow(controller - 0x20, value);
    } else if (controller == ccLedZone || controller == ccZoneSelect) {
        rxZone_ = value;
    } else if (controller == ccLedPort || controller == ccPortEdge) {
        handleLedPort(value);
    } else if (controller >= 0x10 && controller <= 0x17) {
        const bool right = panRightSide();
        if (onVpot) onVpot(controller - 0x10, value & 0x0F, (value & 0x40) != 0, right);
    } else {
        handleUnknownController(controller, value);
    }
}

// The high nibble is a state: 0x0p turns port p's LED off, 0x4p on. Hosts send other states too
// (Pro Tools sends 0x2p when a track's automation goes to Read and once per track as a session
// opens); they are not LED states and must leave the LED as it is.
void HUIEngine::handleLedPort(std::uint8_t value) {
    if (rxZone_ < 0) return;
    const std::uint8_t state = value & 0x70;
    if (state != 0x00 && state != edgeOn) {
        if (seenLedStates_.insert(state).second) {
            debugLog(format("← LED state 0x%X (zone 0x%02X) is not on or off: ignored", static_cast<unsigned>(state >> 4),
                            static_cast<unsigned>(rxZone_)));
        }
        return;
    }
    if (onLed) onLed(rxZone_, value & 0x0F, state == edgeOn);
}

void HUIEngine::handleFaderLow(int strip, std::uint8_t lo) {
    const auto found = pendingHi_.find(strip);
    const int hi = found == pendingHi_.end() ? 0 : found->second;
    const double value = ((hi << 7) | lo) / 16383.0;
    if (onFaderFeedback) onFaderFeedback(strip, value);
    // to_chars, not printf: a locale set by the UI toolkit must not turn the point into a comma.
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 3);
    log("← PT fader " + std::to_string(strip) + " = " + std::string(number, written.ptr));
}

void HUIEngine::handleUnknownController(std::uint8_t controller, std::uint8_t value) {
    if (seenUnknownCC_.count(controller) != 0 || seenUnknownCC_.size() >= unknownControllerLimit) return;
    seenUnknownCC_.insert(controller);
    log(format(isJa() ? "← 未知CC 0x%02X (val 0x%02X) 初出" : "← unknown CC 0x%02X (val 0x%02X) first seen",
               controller, value));
}

void HUIEngine::handlePing() {
    // Answered before anything else, from this thread, so Pro Tools keeps the surface; under txLock
    // so it never lands between another thread's zone select and its port message.
    {
        std::lock_guard lock(txLock);
        send(Bytes{noteOn, 0x00, 0x7F});
    }
    const int n = ++pingCount_;
    if (n == 1 || n % 10 == 0) {
        const std::string count = std::to_string(n);
        log(bi("♥ ping #" + count + " 受信 → 応答 (接続維持中)", "♥ ping #" + count + " received → replied (connection alive)"));
    }
}

// F0 00 00 66 05 00 10, then one or more slots of an address and four characters, then F7.
void HUIEngine::handleSysex(std::span<const std::uint8_t> message) {
    if (message.size() < displayMinimumSize || !std::equal(std::begin(displayHeader), std::end(displayHeader), message.begin())) {
        return;
    }
    // Every whole slot before the final byte; a partial slot at the end is ignored.
    for (std::size_t at = std::size(displayHeader); at + displaySlotSize < message.size(); at += displaySlotSize) {
        const int address = message[at];
        const std::string text = huiSmallDisplayText(&message[at + 1], 4);
        if (address <= 7) {
            if (onTrackName) onTrackName(address, text);
        } else if (address == selectAssignAddress) {
            if (onSelectAssign) onSelectAssign(text, std::nullopt);
        }
    }
}

}  // namespace krv
