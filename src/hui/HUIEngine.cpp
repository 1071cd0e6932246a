#include "hui/HUIEngine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

namespace {

constexpr std::uint8_t controlChange = 0xB0;
constexpr std::uint8_t noteOn = 0x90;
constexpr std::uint8_t polyPressure = 0xA0;
constexpr std::uint8_t sysexStart = 0xF0;
constexpr std::uint8_t sysexEnd = 0xF7;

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
constexpr int selectAssignAddress = 8;

bool isStrip(int strip) { return strip >= 0 && strip <= 7; }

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
    send(Bytes{controlChange, controller1, value1});
    send(Bytes{controlChange, controller2, value2});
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
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == sysexStart || !sysexBuf_.empty()) {
            i = continueSysex(bytes, i);
        } else if ((bytes[i] == noteOn || bytes[i] == polyPressure || bytes[i] == controlChange) &&
                   i + 2 < bytes.size()) {
            handleVoice(bytes[i], bytes[i + 1], bytes[i + 2]);
            i += 3;
        } else {
            // No running status, and channels other than 1 are not ours: skip byte by byte.
            ++i;
        }
    }
}

// Adds bytes from i up to the first 0xF7 to the message in progress and returns where the
// stream goes on; without a 0xF7 the rest of the packet belongs to the message.
std::size_t HUIEngine::continueSysex(std::span<const std::uint8_t> bytes, std::size_t i) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = std::find(begin, bytes.end(), sysexEnd);
    if (end == bytes.end()) {
        sysexBuf_.insert(sysexBuf_.end(), begin, bytes.end());
        if (sysexBuf_.size() >= sysexDropSize) sysexBuf_.clear();
        return bytes.size();
    }
    sysexBuf_.insert(sysexBuf_.end(), begin, end + 1);
    const Bytes message = std::exchange(sysexBuf_, {});
    handleSysex(message);
    return static_cast<std::size_t>(end - bytes.begin()) + 1;
}

void HUIEngine::handleVoice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    if (status == controlChange) {
        handleController(d1, d2);
    } else if (status == polyPressure) {
        const int strip = d1 & 0x0F;
        if (strip <= 7 && onMeter) onMeter(strip, (d2 & 0x10) ? 1 : 0, d2 & 0x0F);
    } else if (status == noteOn && d1 == 0 && d2 == 0) {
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
        if (rxZone_ >= 0 && onLed) onLed(rxZone_, value & 0x0F, (value & 0x40) != 0);
    } else if (controller >= 0x10 && controller <= 0x17) {
        const bool right = panRightSide();
        if (onVpot) onVpot(controller - 0x10, value & 0x0F, (value & 0x40) != 0, right);
    } else {
        handleUnknownController(controller, value);
    }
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
    // Answered before anything else, from this thread and without txLock, so Pro Tools keeps the surface.
    send(Bytes{noteOn, 0x00, 0x7F});
    const int n = ++pingCount_;
    if (n == 1 || n % 10 == 0) {
        const std::string count = std::to_string(n);
        log(bi("♥ ping #" + count + " 受信 → 応答 (接続維持中)", "♥ ping #" + count + " received → replied (connection alive)"));
    }
}

void HUIEngine::handleSysex(std::span<const std::uint8_t> message) {
    if (message.size() < displayMinimumSize || !std::equal(std::begin(displayHeader), std::end(displayHeader), message.begin())) {
        return;
    }
    const int address = message[7];
    std::string text(4, ' ');
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t c = message[8 + static_cast<std::size_t>(k)];
        if (c >= 32 && c <= 126) text[static_cast<std::size_t>(k)] = static_cast<char>(c);
    }
    if (address <= 7) {
        if (onTrackName) onTrackName(address, text);
    } else if (address == selectAssignAddress) {
        if (onSelectAssign) onSelectAssign(text, std::nullopt);
    }
}

}  // namespace krv
