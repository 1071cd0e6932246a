/*
 * Encodes host commands as raw MIDI bytes and decodes a surface's byte stream into typed messages.
 * The builders keep no state and mask their numeric arguments to fit MIDI data bytes.
 * SurfaceReader::feed() splits the stream into system-exclusive and three-byte messages and hands
 * the latter to voice(). A fader move or a switch edge takes two messages, so the reader remembers
 * the first half between calls; packets must reach it in arrival order, with one reader per
 * surface.
 */
#include "HuiBytes.h"

#include <algorithm>

#include "DisplayCharset.h"

namespace krv::ptsim {
namespace {

constexpr std::uint8_t kCC = 0xB0;
constexpr std::size_t kMaxSysex = 1024;

std::uint8_t b7(int v) { return static_cast<std::uint8_t>(v & 0x7F); }

}  // namespace

Bytes huiPing() { return {0x90, 0x00, 0x00}; }

Bytes huiDisplay(int address, std::string_view text) {
    Bytes m{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, b7(address)};
    const auto chars = huiDisplayBytes(text);
    m.insert(m.end(), chars.begin(), chars.end());
    m.push_back(0xF7);
    return m;
}

std::vector<Bytes> huiFader(int strip, int value14) {
    // Clamping comes before the split because masking alone would wrap: 16384 would go out as 0.
    // For strip 2, 10000 becomes B0 02 4E and B0 22 10, since 78 * 128 + 16 = 10000.
    int v = std::clamp(value14, 0, 16383);
    return {{kCC, b7(strip), b7(v >> 7)}, {kCC, b7(0x20 + strip), b7(v)}};
}

std::vector<Bytes> huiLed(int zone, int port, bool on) {
    return {{kCC, 0x0C, b7(zone)}, {kCC, 0x2C, static_cast<std::uint8_t>((port & 0x0F) | (on ? 0x40 : 0))}};
}

Bytes huiRing(int strip, int position, bool centre) {
    return {kCC, b7(0x10 + strip), static_cast<std::uint8_t>((position & 0x0F) | (centre ? 0x40 : 0))};
}

Bytes huiMeter(int strip, int side, int level) {
    return {0xA0, b7(strip), static_cast<std::uint8_t>(((side & 1) << 4) | (std::clamp(level, 0, 15)))};
}

std::vector<SurfaceMessage> SurfaceReader::feed(const std::uint8_t* data, std::size_t size) {
    std::vector<SurfaceMessage> out;
    std::size_t i = 0;
    while (i < size) {
        // A non-empty sysex_ means a message is still open, so bytes up to F7 belong to it
        // whatever their value.
        if (data[i] == 0xF0 || !sysex_.empty()) {
            const std::uint8_t* end = std::find(data + i, data + size, std::uint8_t{0xF7});
            if (end == data + size) {
                sysex_.insert(sysex_.end(), data + i, data + size);
                if (sysex_.size() > kMaxSysex) sysex_.clear();
                return out;
            }
            sysex_.insert(sysex_.end(), data + i, end + 1);
            out.emplace_back(Unknown{std::move(sysex_)});
            // A moved-from vector has no guaranteed content, and leftovers here would read as an
            // open message.
            sysex_.clear();
            i = static_cast<std::size_t>(end - data) + 1;
            continue;
        }
        std::uint8_t s = data[i];
        if ((s == 0x90 || s == 0xB0 || s == 0xA0) && i + 2 < size) {
            voice(s, data[i + 1], data[i + 2], out);
            i += 3;
            continue;
        }
        ++i;
    }
    return out;
}

void SurfaceReader::voice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::vector<SurfaceMessage>& out) {
    if (status == 0x90 && d1 == 0x00 && d2 == 0x7F) {
        out.emplace_back(PingReply{});
        return;
    }
    if (status == kCC) {
        if (d1 <= 0x07) {
            faderHi_[d1] = d2;  // the low byte completes the move
            return;
        }
        if (d1 >= 0x20 && d1 <= 0x27) {
            int strip = d1 - 0x20;
            out.emplace_back(FaderMove{strip, (faderHi_[strip] << 7) | d2});
            return;
        }
        if (d1 == 0x0F) {
            zone_ = d2;
            return;
        }
        if (d1 == 0x2F) {
            // A port means nothing without its zone, so edges before the first zone select are
            // dropped.
            if (zone_ >= 0) out.emplace_back(SwitchEdge{zone_, d2 & 0x0F, (d2 & 0x40) != 0});
            return;
        }
        if (d1 >= 0x40 && d1 <= 0x47) {
            // Bit 0x40 is the direction and the low six bits the step count: 0x43 gives +3, 0x03
            // gives -3.
            int steps = d2 & 0x3F;
            if (steps != 0) out.emplace_back(VpotTurn{d1 - 0x40, (d2 & 0x40) ? steps : -steps});
            return;
        }
    }
    out.emplace_back(Unknown{{status, d1, d2}});
}

}  // namespace krv::ptsim
