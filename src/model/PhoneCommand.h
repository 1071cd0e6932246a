// The commands a phone sends, decoded from their datagrams; pure, so every length rule is testable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace krv::phone {

struct Hello {};
struct FaderMove { int strip; double value; };
struct FaderTouch { int strip; };
struct FaderRelease { int strip; };
enum class StripSwitch { mute, solo, record, select };
struct SwitchPress { StripSwitch which; int strip; };
struct VpotTurn { int strip; int delta; };
struct PanHalfToggle {};
struct PanPosition { int strip; int position; };
struct BankMove { int directionCode; };
struct JumpToTrack { int sessionIndex; };
struct Rescan {};
struct InputMonitorToggle { int strip; };
struct SetAutoMode { int strip; int modeSwitch; };
struct GroupAutoMode { int modeSwitch; std::vector<int> members; };
struct GroupMuteSolo { bool solo; bool enable; std::vector<int> members; };
struct GroupFaders { std::vector<std::pair<int, double>> entries; };
struct VisibleRange { int start; int count; };
struct TakeOver {};

using Command = std::variant<Hello, FaderMove, FaderTouch, FaderRelease, SwitchPress, VpotTurn, PanHalfToggle,
                             PanPosition, BankMove, JumpToTrack, Rescan, InputMonitorToggle, SetAutoMode,
                             GroupAutoMode, GroupMuteSolo, GroupFaders, VisibleRange, TakeOver>;

// True for a framed datagram (at least two bytes, marker 1): it counts as a sign of life even when
// its type is unknown or it is too short for its type.
bool isFramed(std::span<const std::uint8_t> bytes);

// The command of a framed datagram, or nothing for an ignored type, a datagram shorter than its type
// needs, a count that does not fit, or a value the command rejects. Extra bytes are ignored.
std::optional<Command> decodeCommand(std::span<const std::uint8_t> bytes);

}  // namespace krv::phone
