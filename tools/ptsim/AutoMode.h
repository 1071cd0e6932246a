// Automation modes as Pro Tools shows them on a strip's four-character display, and how the
// automation-mode switches (zone 0x18) change them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krv::ptsim {

// The low three bits name the base mode; kTrimBit marks the trim variants.
enum class AutoMode : std::uint8_t {
    read = 1,
    touch = 2,
    latch = 3,
    write = 4,
    off = 5,
};
inline constexpr std::uint8_t kTrimBit = 8;

// A track's automation state: base mode plus trim.
struct Automation {
    AutoMode mode = AutoMode::read;
    bool trim = false;

    std::uint8_t code() const { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(mode) | (trim ? kTrimBit : 0)); }
    bool operator==(const Automation&) const = default;
};

// Ports of zone 0x18 on a HUI: the automation-mode switches.
enum class AutoModePort : int { trim = 0, latch = 1, read = 2, off = 3, write = 4, touch = 5 };

// The four characters the strip shows while its automation switch is held ("Read", "Tch ", "TTch" ...).
std::string autoModeDisplay(Automation a);

// The mode after pressing a zone 0x18 port during the hold; ports outside 0-5 change nothing.
// Trim toggles the trim variant; "off" has no trim variant, so trim is cleared there and cannot be set.
Automation applyAutoModePort(Automation a, int port);

// Names used in the control channel, the session file and the log: "read", "trim-touch" ...
std::string autoModeName(Automation a);
std::optional<Automation> parseAutoModeName(std::string_view name);

}  // namespace krv::ptsim
