/*
 * Turns a raw datagram into one typed command without touching any state. Byte 0 is the marker and
 * byte 1 the type; lengths are checked before payload bytes are read, from a table for the low
 * types and case by case for the rest. Except in the automation mode command, strip numbers pass
 * unchecked, so the code that runs a command has to deal with them.
 */
#include "model/PhoneCommand.h"

namespace krv::phone {

namespace {
constexpr double faderSteps = 16383.0;

// High byte first: 0x01 0x2C gives 300. The caller must have checked that at + 1 is in range.
int u16(std::span<const std::uint8_t> b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }

std::vector<int> sessionIndices(std::span<const std::uint8_t> b, std::size_t from, std::size_t count) {
    std::vector<int> members;
    members.reserve(count);
    for (std::size_t i = 0; i < count; ++i) members.push_back(u16(b, from + 2 * i));
    return members;
}

std::optional<Command> decodeGroup(std::uint8_t type, std::span<const std::uint8_t> b) {
    if (b.size() < 4) return std::nullopt;
    const std::size_t n = b[3];
    // Each member takes two bytes after the four-byte head: a count of 3 needs 10 bytes.
    if (b.size() < 4 + 2 * n) return std::nullopt;
    if (type == 32) return GroupAutoMode{b[2], sessionIndices(b, 4, n)};
    return GroupMuteSolo{type == 34, b[2] != 0, sessionIndices(b, 4, n)};
}

std::optional<Command> decodeGroupFaders(std::span<const std::uint8_t> b) {
    if (b.size() < 3) return std::nullopt;
    const std::size_t n = b[2];
    if (b.size() < 3 + 4 * n) return std::nullopt;
    GroupFaders faders;
    faders.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 3 + 4 * i;
        // Each entry is four bytes, index then value; a value of 16383 becomes 1.0.
        faders.entries.emplace_back(u16(b, at), u16(b, at + 2) / faderSteps);
    }
    return faders;
}

// The shortest datagram of each fixed-length type, by type 0-15; 0 marks an ignored type.
constexpr std::size_t minimumLength[16] = {2, 5, 3, 3, 3, 3, 3, 4, 2, 4, 3, 4, 2, 3, 3, 4};
}  // namespace

bool isFramed(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 1; }

std::optional<Command> decodeCommand(std::span<const std::uint8_t> b) {
    if (!isFramed(b)) return std::nullopt;
    const std::uint8_t type = b[1];
    // The type test comes first and keeps the index inside the 16-entry table; higher types that
    // carry a payload check their own length.
    if (type <= 15 && b.size() < minimumLength[type]) return std::nullopt;
    switch (type) {
        case 0: return Hello{};
        case 1: return FaderMove{b[2], u16(b, 3) / faderSteps};
        case 2: return FaderTouch{b[2]};
        case 3: return FaderRelease{b[2]};
        case 4: return SwitchPress{StripSwitch::mute, b[2]};
        case 5: return SwitchPress{StripSwitch::solo, b[2]};
        case 6: return SwitchPress{StripSwitch::record, b[2]};
        case 7: return VpotTurn{b[2], static_cast<std::int8_t>(b[3])};
        // The byte is signed: 0xFF is a turn of -1.
        case 8: return PanHalfToggle{};
        case 9: return PanPosition{b[2], b[3]};
        case 10: return BankMove{b[2]};
        case 11: return JumpToTrack{u16(b, 2)};
        case 12: return Rescan{};
        case 13: return SwitchPress{StripSwitch::select, b[2]};
        case 14: return InputMonitorToggle{b[2]};
        case 15:
            if (b[2] > 15 || b[3] > 5) return std::nullopt;
            return SetAutoMode{b[2], b[3]};
        case 32:
        case 33:
        case 34: return decodeGroup(type, b);
        case 35: return decodeGroupFaders(b);
        case 36:
            if (b.size() < 5) return std::nullopt;
            return VisibleRange{u16(b, 2), b[4]};
        case 37: return TakeOver{};
        default: return std::nullopt;
    }
}

}  // namespace krv::phone
