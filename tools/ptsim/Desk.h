// The HUI host: what Pro Tools does with its two HUI surfaces. It keeps the bank position, the
// keep-alive of each surface, the V-pot assignment and the automation-switch holds, applies what a
// surface sends to the session, and produces the strip data a surface should show.
//
// Pure state machine: every operation takes `now` (seconds on a steady clock) and appends the MIDI it
// would send and the events it would log to an Outbox; the caller does the I/O.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HuiBytes.h"
#include "Session.h"

namespace krv::ptsim {

inline constexpr int kSurfaceCount = 2;  // 0 = A ("Korvane"), 1 = B ("Korvane B")
inline constexpr int kStripsPerSurface = 8;

using Event = nlohmann::ordered_json;

struct Outbox {
    struct Midi {
        int surface;
        Bytes bytes;
    };
    std::vector<Midi> midi;
    std::vector<Event> events;
};

enum class Assign { panLeft, panRight, sendA };
const char* assignName(Assign a);

struct DeskOptions {
    double pingInterval = 1.0;   // Pro Tools pings every surface it uses at less than 2 s
    double dropAfter = 0;        // no reply for this long drops a surface; 0 = 2.5 ping intervals
    bool useSurfaceB = true;
    double meterInterval = 0.1;  // meter refresh while playing
    bool programmeMeters = false;  // levels shaped like music (programmeLevel) instead of a plain sine
};

struct SurfaceState {
    bool used = false;
    bool online = false;  // answering pings: receives strip data
    long pingsSent = 0;
    long replies = 0;
    double lastReplyAt = -1e300;
    double nextPingAt = 0;
    Assign assign = Assign::panLeft;
    std::array<bool, kStripsPerSurface> touched{};
    std::array<bool, kStripsPerSurface> autoHeld{};
    std::array<int, kStripsPerSurface> ringShown{};  // last ring byte sent per strip, −1 unknown
};

class Desk {
public:
    Desk(Session& session, DeskOptions options);

    // What a surface sent.
    void receive(int surface, const SurfaceMessage& message, double now, Outbox& out);
    // Pings, liveness and meters.
    void tick(double now, Outbox& out);
    // The surface's ports were (re)connected: it must answer a ping again before it gets strip data.
    void surfaceLinked(int surface, Outbox& out);

    // Changes made "in Pro Tools".
    void trackChanged(int index, Outbox& out);  // one track's data: resend its strip if shown
    void sessionReshaped(Outbox& out);          // names, hidden flags, tracks added or removed
    void setBankPosition(int position, Outbox& out);
    // Sends every online surface its complete strip data again.
    void refreshAll(Outbox& out);
    void setTransport(bool playing, bool recording, Outbox& out);
    // Automation playback: the track's fader moves by itself and every strip showing it follows.
    void hostFaderMove(int index, int value, Outbox& out);
    void setPinging(bool on) { pinging_ = on; }
    void setSurfaceUsed(int surface, bool used, Outbox& out);
    void setPingInterval(double seconds);

    int bankPosition() const { return position_; }
    int windowWidth() const;
    bool pinging() const { return pinging_; }
    bool playing() const { return playing_; }
    bool recording() const { return recording_; }
    const SurfaceState& surface(int s) const { return surfaces_[static_cast<std::size_t>(s)]; }
    // Session index on a surface's strip, −1 for a blank strip.
    int trackOnStrip(int surface, int strip) const;
    // The four characters the strip's display shows (or would show once the surface is online).
    std::string displayText(int surface, int strip) const;

private:
    void onPingReply(int s, double now, Outbox& out);
    void onFader(int s, const FaderMove& m, Outbox& out);
    void onSwitch(int s, const SwitchEdge& e, Outbox& out);
    void onStripSwitch(int s, const SwitchEdge& e, Outbox& out);
    void onBankSwitch(int s, int port, Outbox& out);
    void onAssignSwitch(int s, int port, Outbox& out);
    void onAutoModeSwitch(int s, int port, Outbox& out);
    void onTransportSwitch(int port, Outbox& out);
    void onVpot(int s, const VpotTurn& t, Outbox& out);

    void refreshSurface(int s, Outbox& out);
    void refreshStrip(int s, int strip, Outbox& out);
    void sendDisplay(int s, int strip, Outbox& out);
    void sendRing(int s, int strip, bool force, Outbox& out);
    void sendMeters(double now, Outbox& out);
    void clearMeters(Outbox& out);
    void moveBank(int to, const char* cause, Outbox& out);
    int ringByte(int s, int strip) const;
    double dropAfter() const;
    void emit(int s, Bytes b, Outbox& out);
    void emit(int s, const std::vector<Bytes>& bs, Outbox& out);

    Session& session_;
    DeskOptions options_;
    std::array<SurfaceState, kSurfaceCount> surfaces_;
    int position_ = 0;
    bool pinging_ = true;
    bool playing_ = false;
    bool recording_ = false;
    double nextMeterAt_ = 0;
};

// Ring position 1..11 (6 = centre) for a pan of `steps` V-pot steps, `perPosition` steps a position.
int panRingPosition(int steps, int perPosition);

}  // namespace krv::ptsim
