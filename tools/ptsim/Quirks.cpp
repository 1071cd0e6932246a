/*
 * Rewrites the desk's outgoing MIDI in two stages. First the events in the outbox are read and the
 * extra messages they call for are appended behind the desk's own; then four passes over the whole
 * list change ring values, join display messages, vary pings and pack runs. The passes rely on
 * their order, since the packing breaks the three-byte shape that the ring and ping passes look
 * for. Just the ping counters last from one call to the next. A separate function alters the
 * scribbles of a session directly.
 */
#include "Quirks.h"

#include <array>
#include <string>

#include "DisplayCharset.h"

namespace krv::ptsim {
namespace {

constexpr std::uint8_t kCC = 0xB0;
constexpr std::uint8_t kLedZone = 0x0C;
constexpr std::uint8_t kLedPort = 0x2C;
constexpr std::uint8_t kStateRead = 0x20;
constexpr std::uint8_t kRelayZone = 0x1D;
constexpr std::uint8_t kClickOn = 0x42;
constexpr std::array<std::uint8_t, 4> kTrackedPorts{1, 2, 3, 7};  // select, mute, solo, record
constexpr std::size_t kDisplayHeader = 7;                        // F0 00 00 66 05 00 10
constexpr std::size_t kRunLimit = 32;                             // messages packed into one packet

// The exact size matters: 7 header bytes, 5 of content and the closing F7. A message that already
// holds two slots has 18 bytes and no longer matches.
bool isDisplay(const Bytes& b) {
    return b.size() == 13 && b[0] == 0xF0 && b[1] == 0x00 && b[2] == 0x00 && b[3] == 0x66 && b[4] == 0x05 &&
           b[5] == 0x00 && b[6] == 0x10;
}

bool isChannelMessage(const Bytes& b) { return b.size() == 3 && b[0] >= 0x80 && b[0] < 0xF0; }

// For strip 3 this adds B0 0C 03, then B0 2C with 21, 22, 23 and 27. The zone message must come
// first, as the port messages refer to the zone chosen last.
void stateNibbles(int surface, int strip, std::vector<Outbox::Midi>& extra) {
    extra.push_back({surface, {kCC, kLedZone, static_cast<std::uint8_t>(strip)}});
    for (std::uint8_t port : kTrackedPorts) {
        extra.push_back({surface, {kCC, kLedPort, static_cast<std::uint8_t>(kStateRead | port)}});
    }
}

}  // namespace

void HostQuirks::apply(const Desk& desk, Outbox& out) {
    std::vector<Outbox::Midi> extra;
    for (const Event& e : out.events) {
        const std::string ev = e.value("ev", "");
        // An event without a surface counts as surface A, and any value other than "A" as the
        // second surface.
        const int surface = e.value("surface", "A") == "A" ? 0 : 1;
        if (ev == "surface-online") {
            addSessionOpen(desk, surface, extra);
        } else if (ev == "auto-mode" && e.value("to", "") == "read") {
            addReadState(desk, e.value("track", -1), extra);
        } else if (ev == "select" || ev == "mute" || ev == "solo" || ev == "record" || ev == "switch") {
            // Releases make no click, and an event without the field counts as a release.
            if (!e.value("pressed", false)) continue;
            extra.push_back({surface, {kCC, kLedZone, kRelayZone}});
            extra.push_back({surface, {kCC, kLedPort, kClickOn}});
        }
    }
    out.midi.insert(out.midi.end(), extra.begin(), extra.end());
    addRingModes(desk, out.midi);
    // Joining before packing also brings together channel messages that a display message had kept
    // apart, so they can share a packet.
    joinDisplayPairs(out.midi);
    alternatePingForms(out.midi);
    packRunningStatus(out.midi);
}

// After the strip data the desk sends on coming online: the state of every shown track, and the
// relays off.
void HostQuirks::addSessionOpen(const Desk& desk, int surface, std::vector<Outbox::Midi>& extra) const {
    for (int strip = 0; strip < kStripsPerSurface; ++strip) {
        // Strips that show no track get no state messages.
        if (desk.trackOnStrip(surface, strip) >= 0) stateNibbles(surface, strip, extra);
    }
    extra.push_back({surface, {kCC, kLedZone, kRelayZone}});
    extra.push_back({surface, {kCC, kLedPort, 0x00}});
    extra.push_back({surface, {kCC, kLedPort, 0x01}});
}

void HostQuirks::addReadState(const Desk& desk, int track, std::vector<Outbox::Midi>& extra) const {
    // An auto-mode event without a track arrives as -1, which could otherwise match strips that
    // show no track.
    if (track < 0) return;
    for (int surface = 0; surface < kSurfaceCount; ++surface) {
        if (!desk.surface(surface).online) continue;
        for (int strip = 0; strip < kStripsPerSurface; ++strip) {
            if (desk.trackOnStrip(surface, strip) == track) stateNibbles(surface, strip, extra);
        }
    }
}

void HostQuirks::addRingModes(const Desk& desk, std::vector<Outbox::Midi>& midi) {
    for (auto& m : midi) {
        Bytes& b = m.bytes;
        if (b.size() != 3 || b[0] != kCC || b[1] < 0x10 || b[1] > 0x17) continue;
        const bool send = desk.surface(m.surface).assign == Assign::sendA;
        // The mode is OR-ed in above the position, so 06 becomes 16 for pan and 26 for a send.
        b[2] = static_cast<std::uint8_t>(b[2] | (send ? 0x20 : 0x10));
    }
}

// Each display message is joined with the next one to the same surface, in the first one's place.
void HostQuirks::joinDisplayPairs(std::vector<Outbox::Midi>& midi) {
    std::vector<Outbox::Midi> joined;
    // Position in `joined` of the display message still waiting for a partner on each surface, or
    // -1. An index stays valid when the vector grows, where a pointer would not.
    std::array<long, kSurfaceCount> open{-1, -1};
    for (auto& m : midi) {
        if (!isDisplay(m.bytes)) {
            joined.push_back(std::move(m));
            continue;
        }
        long& first = open[static_cast<std::size_t>(m.surface)];
        if (first < 0) {
            first = static_cast<long>(joined.size());
            joined.push_back(std::move(m));
            continue;
        }
        Bytes& into = joined[static_cast<std::size_t>(first)].bytes;
        into.pop_back();  // its F7
        // The second message loses its header and keeps its F7: 12 bytes plus 6 make 18. It moves
        // ahead of whatever stood between the two; one left without a partner goes out unchanged.
        into.insert(into.end(), m.bytes.begin() + kDisplayHeader, m.bytes.end());
        first = -1;
    }
    midi = std::move(joined);
}

void HostQuirks::alternatePingForms(std::vector<Outbox::Midi>& midi) {
    for (auto& m : midi) {
        // The counter moves only when the message is a ping, because && stops early otherwise.
        // Surfaces count separately: the first ping stays 90 00 00, the second becomes 80 00 00.
        if (m.bytes == Bytes{0x90, 0x00, 0x00} && pings_[static_cast<std::size_t>(m.surface)]++ % 2 == 1) {
            m.bytes[0] = 0x80;
        }
    }
}

// Consecutive channel messages of one status to one surface become one packet, the status once.
void HostQuirks::packRunningStatus(std::vector<Outbox::Midi>& midi) {
    std::vector<Outbox::Midi> packed;
    // Messages in the last packet, or 0 when that packet is not a channel message and must not be
    // extended.
    std::size_t inRun = 0;
    for (auto& m : midi) {
        if (isChannelMessage(m.bytes) && !packed.empty() && inRun > 0 && inRun < kRunLimit) {
            Outbox::Midi& last = packed.back();
            if (last.surface == m.surface && last.bytes[0] == m.bytes[0]) {
                // B0 0C 03 followed by B0 2C 21 becomes B0 0C 03 2C 21. At the limit of 32
                // messages a packet has 65 bytes, and the next message starts a new one with its
                // own status.
                last.bytes.insert(last.bytes.end(), m.bytes.begin() + 1, m.bytes.end());
                ++inRun;
                continue;
            }
        }
        inRun = isChannelMessage(m.bytes) ? 1 : 0;
        packed.push_back(std::move(m));
    }
    midi = std::move(packed);
}

void addSpecialCharacterScribbles(Session& session) {
    // One from each part of the table: arrows, accented letters, symbols, the shaded block.
    static constexpr std::array<std::uint8_t, 8> kBytes{0x0F, 0x02, 0x1D, 0x15, 0x7F, 0x1B, 0x00, 0x0B};
    auto& tracks = session.tracks();
    for (std::size_t i = 4, k = 0; i < tracks.size(); i += 5, ++k) {
        // The modulo keeps the number to three digits at most, so the padding length below cannot
        // wrap around. Index 4 gives "005", index 999 gives "000".
        std::string number = std::to_string((i + 1) % 1000);
        number.insert(0, 3 - number.size(), '0');
        // The eight characters repeat in turn, so the ninth changed track, index 44, starts with
        // the first one again.
        tracks[i].scribble = std::string(huiSpecialCharacter(kBytes[k % kBytes.size()])) + number;
    }
}

}  // namespace krv::ptsim
