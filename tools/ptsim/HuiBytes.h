// The HUI messages a host sends to a surface, and an incremental reader of what a surface sends.
// Pure byte work: no I/O, no state beyond the reader's partial message.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace krv::ptsim {

using Bytes = std::vector<std::uint8_t>;

// Host → surface.
Bytes huiPing();                                              // 90 00 00
Bytes huiDisplay(int address, std::string_view fourChars);    // F0 00 00 66 05 00 10 addr c1..c4 F7
std::vector<Bytes> huiFader(int strip, int value14);          // B0 strip hi, B0 20+strip lo
std::vector<Bytes> huiLed(int zone, int port, bool on);       // B0 0C zone, B0 2C port|0x40
Bytes huiRing(int strip, int position, bool centre);          // B0 10+strip (pos | 0x40 centre)
Bytes huiMeter(int strip, int side, int level);               // A0 strip (side<<4 | level)

// Surface → host, one decoded message each.
struct PingReply {};
struct FaderMove {
    int strip;
    int value;  // 14 bits, low byte joined with the strip's last high byte
};
struct SwitchEdge {
    int zone;
    int port;
    bool pressed;
};
struct VpotTurn {
    int strip;
    int delta;  // positive clockwise
};
struct Unknown {
    Bytes bytes;  // a message the host does not act on, kept for the log
};
using SurfaceMessage = std::variant<PingReply, FaderMove, SwitchEdge, VpotTurn, Unknown>;

// Reads the byte stream of one surface. System-exclusive messages may span several packets and are
// reported as Unknown once complete; stray data bytes are skipped.
class SurfaceReader {
public:
    std::vector<SurfaceMessage> feed(const std::uint8_t* data, std::size_t size);

private:
    void voice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::vector<SurfaceMessage>& out);

    Bytes sysex_;
    int faderHi_[8] = {};
    int zone_ = -1;  // zone selected with B0 0F, −1 before the first
};

}  // namespace krv::ptsim
