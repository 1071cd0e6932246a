/*
 * Plays the host end of a control-surface link: decoded surface messages change the session's
 * tracks, and the resulting MIDI replies and log events go into the caller's Outbox. Work enters
 * through receive for surface input, tick for pings, timeouts and meters, and host-side calls such
 * as setTransport or hostFaderMove. All of them share position_, the bank offset that trackOnStrip
 * uses to turn a strip into a track. A surface comes online only through a ping reply, which
 * triggers a full refresh; the refresh and meter paths skip it while it is offline.
 */
#include "Desk.h"

#include <algorithm>
#include <cmath>

#include "AutoMode.h"
#include "BankRules.h"
#include "Programme.h"

namespace krv::ptsim {
namespace {

// Zones below kStripsPerSurface name a strip, and onSwitch takes those out before it compares
// against these.
constexpr int kZoneBank = 0x0A;
constexpr int kZoneAssign = 0x0B;
constexpr int kZoneTransport = 0x0E;
constexpr int kZoneAutoMode = 0x18;

// Ports inside a strip's zone. Touch and AUTO are followed as holds on both edges, while the
// others toggle a track flag on press.
constexpr int kPortTouch = 0;
constexpr int kPortSelect = 1;
constexpr int kPortMute = 2;
constexpr int kPortSolo = 3;
constexpr int kPortAuto = 4;
constexpr int kPortRecord = 7;

// Ports inside kZoneAssign. A port number only has meaning together with its zone: 2 is mute on a
// strip but pan here.
constexpr int kPortPan = 2;
constexpr int kPortSendA = 7;

// Ports inside kZoneTransport. The play and record numbers serve both as the incoming switch and
// as the LED sent back by setTransport.
constexpr int kPortStop = 3;
constexpr int kPortPlay = 4;
constexpr int kPortRecordLed = 5;

const char* surfaceName(int s) { return s == 0 ? "A" : "B"; }

// A negative s leaves out the surface field, for bank and transport events that concern the whole
// desk.
Event event(const char* name, int s) {
    Event e;
    e["ev"] = name;
    if (s >= 0) e["surface"] = surfaceName(s);
    return e;
}

// Two uppercase digits per byte with single spaces between, so the bytes 240 and 10 become "F0
// 0A". Empty input gives an empty string.
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto c : b) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

}  // namespace

const char* assignName(Assign a) {
    switch (a) {
        case Assign::panLeft: return "pan-left";
        case Assign::panRight: return "pan-right";
        case Assign::sendA: return "send-a";
    }
    return "pan-left";
}

// Maps signed pan steps to ring positions 1 to 11 with 6 as the centre. With perPosition 10, 15
// steps round to 2 and give 8, and -15 give 4; 80 steps would reach 14 and are held at 11.
// perPosition must not be zero.
int panRingPosition(int steps, int perPosition) {
    // Round half away from zero so the ring is symmetric about the centre.
    int offset = static_cast<int>(std::lround(static_cast<double>(steps) / perPosition));
    return std::clamp(6 + offset, 1, 11);
}

// ringShown starts at -1, a value ringByte never returns, so the first sendRing to an online
// surface goes out even when it is not forced.
Desk::Desk(Session& session, DeskOptions options) : session_(session), options_(options) {
    surfaces_[0].used = true;
    surfaces_[1].used = options_.useSurfaceB;
    for (auto& s : surfaces_) s.ringShown.fill(-1);
}

// Zero or a negative option means 2.5 ping intervals, so a 2 second interval allows 5 seconds of
// silence. It is worked out on each call and so follows setPingInterval.
double Desk::dropAfter() const {
    return options_.dropAfter > 0 ? options_.dropAfter : 2.5 * options_.pingInterval;
}

void Desk::setPingInterval(double seconds) {
    options_.pingInterval = seconds;
    // Makes a ping due on the next tick, instead of waiting out a time set with the old interval.
    for (auto& s : surfaces_) s.nextPingAt = 0;
}

// The second surface widens the window only while it is online, so bank steps shrink again when it
// drops out.
int Desk::windowWidth() const {
    return surfaces_[1].used && surfaces_[1].online ? 2 * kStripsPerSurface : kStripsPerSurface;
}

// Returns an index into session_.tracks(), or -1 for a strip past the last shown track. With
// position_ 3, strip 2 of surface 0 reads slot 5 of the shown list. Callers must test for -1
// before indexing.
int Desk::trackOnStrip(int s, int strip) const {
    auto shown = session_.shownTracks();
    std::size_t slot = static_cast<std::size_t>(position_ + s * kStripsPerSurface + strip);
    return slot < shown.size() ? shown[slot] : -1;
}

void Desk::emit(int s, Bytes b, Outbox& out) { out.midi.push_back({s, std::move(b)}); }

void Desk::emit(int s, const std::vector<Bytes>& bs, Outbox& out) {
    for (const auto& b : bs) emit(s, b, out);
}

// ---- inbound ----

void Desk::receive(int s, const SurfaceMessage& message, double now, Outbox& out) {
    // The handlers below index surfaces_ with s unchecked, so this test has to come first.
    if (s < 0 || s >= kSurfaceCount) return;
    if (std::holds_alternative<PingReply>(message)) return onPingReply(s, now, out);
    if (const auto* f = std::get_if<FaderMove>(&message)) return onFader(s, *f, out);
    if (const auto* e = std::get_if<SwitchEdge>(&message)) return onSwitch(s, *e, out);
    if (const auto* v = std::get_if<VpotTurn>(&message)) return onVpot(s, *v, out);
    if (const auto* u = std::get_if<Unknown>(&message)) {
        // The empty test guards the read of bytes[0]; 0xF0 is the MIDI byte that opens a system
        // exclusive message.
        Event ev = event(u->bytes.empty() || u->bytes[0] != 0xF0 ? "unknown" : "sysex", s);
        ev["bytes"] = hex(u->bytes);
        out.events.push_back(std::move(ev));
    }
}

void Desk::onPingReply(int s, double now, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    ++st.replies;
    st.lastReplyAt = now;
    Event ev = event("ping-reply", s);
    ev["replies"] = st.replies;
    out.events.push_back(std::move(ev));
    // Replies from an unused surface are counted and logged but do not bring it online. Only the
    // change from offline to online sends the full state; later replies just renew lastReplyAt.
    if (!st.online && st.used) {
        // Must be set before refreshSurface, which returns at once for an offline surface.
        st.online = true;
        out.events.push_back(event("surface-online", s));
        refreshSurface(s, out);
    }
}

void Desk::onFader(int s, const FaderMove& m, Outbox& out) {
    int track = trackOnStrip(s, m.strip);
    if (track >= 0) session_.tracks()[static_cast<std::size_t>(track)].fader = m.value;
    // Pro Tools answers every move with the fader's position; a blank strip's fader falls back to 0.
    emit(s, huiFader(m.strip, track >= 0 ? m.value : 0), out);
    Event ev = event("fader", s);
    ev["strip"] = m.strip;
    ev["track"] = track;
    ev["value"] = m.value;
    out.events.push_back(std::move(ev));
}

void Desk::onSwitch(int s, const SwitchEdge& e, Outbox& out) {
    if (e.zone < kStripsPerSurface) return onStripSwitch(s, e, out);
    Event ev = event("switch", s);
    ev["zone"] = e.zone;
    ev["port"] = e.port;
    ev["pressed"] = e.pressed;
    out.events.push_back(std::move(ev));
    // Releases outside the strip zones are logged but trigger nothing, so each press acts once.
    if (!e.pressed) return;
    switch (e.zone) {
        case kZoneBank: return onBankSwitch(s, e.port, out);
        case kZoneAssign: return onAssignSwitch(s, e.port, out);
        case kZoneAutoMode: return onAutoModeSwitch(s, e.port, out);
        case kZoneTransport: return onTransportSwitch(e.port, out);
        default: return;
    }
}

// Handles touch and AUTO first because they need both edges and also work on a blank strip. The
// remaining ports need a press and a track behind the strip.
void Desk::onStripSwitch(int s, const SwitchEdge& e, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    const int strip = e.zone;
    const int track = trackOnStrip(s, strip);
    auto log = [&](const char* what) {
        Event ev = event(what, s);
        ev["strip"] = strip;
        ev["track"] = track;
        return ev;
    };
    if (e.port == kPortTouch) {
        st.touched[static_cast<std::size_t>(strip)] = e.pressed;
        out.events.push_back(log(e.pressed ? "touch" : "release"));
        return;
    }
    if (e.port == kPortAuto) {
        st.autoHeld[static_cast<std::size_t>(strip)] = e.pressed;
        Event ev = log(e.pressed ? "auto-hold" : "auto-release");
        if (track >= 0) ev["mode"] = autoModeName(session_.tracks()[static_cast<std::size_t>(track)].automation);
        out.events.push_back(std::move(ev));
        // Sent after autoHeld is updated, since displayText reads it to choose between the
        // automation mode and the track name.
        sendDisplay(s, strip, out);
        return;
    }
    Event ev = log("strip-switch");
    ev["port"] = e.port;
    ev["pressed"] = e.pressed;
    // A release or a blank strip is logged as a plain "strip-switch" and changes no track.
    if (!e.pressed || track < 0) {
        out.events.push_back(std::move(ev));
        return;
    }
    Track& t = session_.tracks()[static_cast<std::size_t>(track)];
    bool* flag = nullptr;
    const char* what = nullptr;
    switch (e.port) {
        case kPortSelect: flag = &t.select; what = "select"; break;
        case kPortMute: flag = &t.mute; what = "mute"; break;
        case kPortSolo: flag = &t.solo; what = "solo"; break;
        case kPortRecord: flag = &t.record; what = "record"; break;
        default: break;
    }
    // A port with no flag keeps the "strip-switch" name, so the log still shows which port was
    // pressed.
    if (flag == nullptr) {
        out.events.push_back(std::move(ev));
        return;
    }
    *flag = !*flag;
    // Renames the event after the flag that changed; port and pressed stay in it.
    ev["ev"] = what;
    ev["on"] = *flag;
    out.events.push_back(std::move(ev));
    emit(s, huiLed(strip, e.port, *flag), out);
}

void Desk::onBankSwitch(int s, int port, Outbox& out) {
    (void)s;  // either surface's bank switches move both surfaces
    // Also keeps port a valid index into kCauses, which is ordered by port number.
    if (port < 0 || port > 3) return;
    int shown = static_cast<int>(session_.shownTracks().size());
    int to = bankStep(position_, port, windowWidth(), shown);
    static constexpr const char* kCauses[] = {"channel-back", "bank-back", "channel-forward", "bank-forward"};
    moveBank(to, kCauses[port], out);
}

// Logs the request even when nothing moves, so a bank switch without effect shows as equal from
// and to. The target is stored unchecked, so callers must pass a position already within range.
void Desk::moveBank(int to, const char* cause, Outbox& out) {
    Event ev = event("bank", -1);
    ev["cause"] = cause;
    ev["from"] = position_;
    ev["to"] = to;
    ev["width"] = windowWidth();
    out.events.push_back(std::move(ev));
    if (to == position_) return;
    // Held switches stay held across a bank move, as on a real surface: a hold belongs to the strip.
    position_ = to;
    for (int s = 0; s < kSurfaceCount; ++s) refreshSurface(s, out);
}

// The assignment belongs to one surface, so the two can show pan and send at the same time. Other
// ports change nothing.
void Desk::onAssignSwitch(int s, int port, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    if (port == kPortPan) {
        // PAN toggles between the two halves of a stereo pan; coming from a send it shows the left half.
        st.assign = st.assign == Assign::panLeft ? Assign::panRight : Assign::panLeft;
    } else if (port == kPortSendA) {
        st.assign = Assign::sendA;
    } else {
        return;
    }
    Event ev = event("assign", s);
    ev["mode"] = assignName(st.assign);
    out.events.push_back(std::move(ev));
    // Forced, so every strip's ring is sent again even where the new assignment gives the same
    // byte as before.
    for (int strip = 0; strip < kStripsPerSurface; ++strip) sendRing(s, strip, true, out);
}

void Desk::onAutoModeSwitch(int s, int port, Outbox& out) {
    if (port < 0 || port > 5) return;
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    std::vector<int> targets;
    bool held = false;
    for (int strip = 0; strip < kStripsPerSurface; ++strip) {
        if (!st.autoHeld[static_cast<std::size_t>(strip)]) continue;
        // Set before the track lookup, so holding AUTO on a blank strip yields no targets instead
        // of falling back to the selected tracks.
        held = true;
        int track = trackOnStrip(s, strip);
        if (track >= 0) targets.push_back(track);
    }
    // Without a held AUTO switch the mode switches act on the selected tracks.
    if (!held) {
        // Looks through all shown tracks, so a selected track outside the current bank window
        // changes too.
        for (int index : session_.shownTracks()) {
            if (session_.tracks()[static_cast<std::size_t>(index)].select) targets.push_back(index);
        }
    }
    for (int track : targets) {
        Track& t = session_.tracks()[static_cast<std::size_t>(track)];
        Automation before = t.automation;
        t.automation = applyAutoModePort(t.automation, port);
        Event ev = event("auto-mode", s);
        ev["track"] = track;
        ev["port"] = port;
        ev["from"] = autoModeName(before);
        ev["to"] = autoModeName(t.automation);
        out.events.push_back(std::move(ev));
        // Resends the track's strips on online surfaces, so a display with AUTO held shows the new
        // mode.
        trackChanged(track, out);
    }
}

// Play keeps the record state, stop clears both, and record toggles without touching playback. The
// three ports differ, so at most one branch runs.
void Desk::onTransportSwitch(int port, Outbox& out) {
    if (port == kPortPlay) setTransport(true, recording_, out);
    if (port == kPortStop) setTransport(false, false, out);
    if (port == kPortRecordLed) setTransport(playing_, !recording_, out);
}

void Desk::onVpot(int s, const VpotTurn& turn, Outbox& out) {
    const auto& st = surfaces_[static_cast<std::size_t>(s)];
    int track = trackOnStrip(s, turn.strip);
    Event ev = event("vpot", s);
    ev["strip"] = turn.strip;
    ev["track"] = track;
    ev["delta"] = turn.delta;
    if (track >= 0) {
        Track& t = session_.tracks()[static_cast<std::size_t>(track)];
        // Left pan is the default, which also covers a mono track under the right-pan assignment;
        // ringByte falls back the same way, so the ring shows the value being turned.
        int* value = &t.panLeft;
        int lo = -session_.panSteps();
        int hi = session_.panSteps();
        if (st.assign == Assign::sendA) {
            value = &t.sendA;
            lo = 0;
            hi = session_.sendSteps();
        } else if (st.assign == Assign::panRight && t.stereo) {
            value = &t.panRight;
        }
        *value = std::clamp(*value + turn.delta, lo, hi);
        ev["assign"] = assignName(st.assign);
        ev["value"] = *value;
        // The mask drops the 0x40 centre flag and leaves the position alone.
        ev["ring"] = ringByte(s, turn.strip) & 0x0F;
    }
    out.events.push_back(std::move(ev));
    // Not forced: small turns that stay within one ring position change the value but send no ring
    // message.
    sendRing(s, turn.strip, false, out);
}

// ---- timers ----

void Desk::tick(double now, Outbox& out) {
    for (int s = 0; s < kSurfaceCount; ++s) {
        auto& st = surfaces_[static_cast<std::size_t>(s)];
        if (!st.used) continue;
        // Silence is measured from the last reply, not the last ping, and must exceed the limit.
        // Pings below continue while the surface is offline, which lets a reply bring it back.
        if (st.online && now - st.lastReplyAt > dropAfter()) {
            st.online = false;
            Event ev = event("surface-offline", s);
            ev["silent"] = now - st.lastReplyAt;
            out.events.push_back(std::move(ev));
        }
        if (pinging_ && now >= st.nextPingAt) {
            emit(s, huiPing(), out);
            ++st.pingsSent;
            // Counted from now rather than from the missed due time, so a late tick sends one ping
            // and not a burst.
            st.nextPingAt = now + options_.pingInterval;
        }
    }
    if (playing_ && now >= nextMeterAt_) {
        nextMeterAt_ = now + options_.meterInterval;
        sendMeters(now, out);
    }
}

void Desk::sendMeters(double now, Outbox& out) {
    for (int s = 0; s < kSurfaceCount; ++s) {
        if (!surfaces_[static_cast<std::size_t>(s)].online) continue;
        for (int strip = 0; strip < kStripsPerSurface; ++strip) {
            int track = trackOnStrip(s, strip);
            if (track < 0) continue;
            const Track& t = session_.tracks()[static_cast<std::size_t>(track)];
            // A mono track sends side 0 only.
            for (int side = 0; side < (t.stereo ? 2 : 1); ++side) {
                // The track and side offsets keep the meters from moving in step. The sine version
                // below swings between 1 and 11 around 6, so a phase of 0 gives 6.
                double phase = now * 1.7 + track * 0.61 + side * 0.9;
                int level = t.mute                       ? 0
                            : options_.programmeMeters ? programmeLevel(track, side, now)
                                                       : static_cast<int>(std::lround(6.0 + 5.0 * std::sin(phase)));
                emit(s, huiMeter(strip, side, level), out);
            }
        }
    }
}

// Zeroes both sides of every strip without looking at the tracks, so blank and mono strips are
// covered as well.
void Desk::clearMeters(Outbox& out) {
    for (int s = 0; s < kSurfaceCount; ++s) {
        if (!surfaces_[static_cast<std::size_t>(s)].online) continue;
        for (int strip = 0; strip < kStripsPerSurface; ++strip) {
            emit(s, huiMeter(strip, 0, 0), out);
            emit(s, huiMeter(strip, 1, 0), out);
        }
    }
}

// Takes the surface offline even if it was answering, so the next ping reply counts as a fresh
// start and resends its full state. Zeroing nextPingAt makes that ping due on the next tick.
void Desk::surfaceLinked(int s, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    st.nextPingAt = 0;
    out.events.push_back(event("surface-linked", s));
    if (st.online) {
        st.online = false;
        Event ev = event("surface-offline", s);
        ev["relinked"] = true;
        out.events.push_back(std::move(ev));
    }
}

// ---- host side ----

void Desk::trackChanged(int index, Outbox& out) {
    // Searches the strips of both surfaces for the track; one outside the bank window sends
    // nothing.
    for (int s = 0; s < kSurfaceCount; ++s) {
        if (!surfaces_[static_cast<std::size_t>(s)].online) continue;
        for (int strip = 0; strip < kStripsPerSurface; ++strip) {
            if (trackOnStrip(s, strip) == index) refreshStrip(s, strip, out);
        }
    }
}

void Desk::sessionReshaped(Outbox& out) {
    // Clamped before the refresh, because trackOnStrip reads position_ and a shorter list could
    // leave the window past its end.
    position_ = clampBankPosition(position_, static_cast<int>(session_.shownTracks().size()));
    for (int s = 0; s < kSurfaceCount; ++s) refreshSurface(s, out);
}

void Desk::refreshAll(Outbox& out) {
    for (int s = 0; s < kSurfaceCount; ++s) refreshSurface(s, out);
}

void Desk::setBankPosition(int position, Outbox& out) {
    moveBank(clampBankPosition(position, static_cast<int>(session_.shownTracks().size())), "host", out);
}

void Desk::setTransport(bool playing, bool recording, Outbox& out) {
    // Kept before playing_ is overwritten, so meters are cleared only when playback actually
    // stops.
    bool wasPlaying = playing_;
    playing_ = playing;
    recording_ = recording;
    Event ev = event("transport", -1);
    ev["playing"] = playing_;
    ev["recording"] = recording_;
    out.events.push_back(std::move(ev));
    for (int s = 0; s < kSurfaceCount; ++s) {
        if (!surfaces_[static_cast<std::size_t>(s)].online) continue;
        emit(s, huiLed(kZoneTransport, kPortPlay, playing_), out);
        emit(s, huiLed(kZoneTransport, kPortRecordLed, recording_), out);
    }
    if (wasPlaying && !playing_) clearMeters(out);
    // Lets the first tick after a start send meters at once, whatever time was left from the
    // previous run.
    nextMeterAt_ = 0;
}

void Desk::hostFaderMove(int index, int value, Outbox& out) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= session_.size()) return;
    session_.tracks()[static_cast<std::size_t>(index)].fader = std::clamp(value, 0, kFaderMax);
    for (int s = 0; s < kSurfaceCount; ++s) {
        if (!surfaces_[static_cast<std::size_t>(s)].online) continue;
        for (int strip = 0; strip < kStripsPerSurface; ++strip) {
            if (trackOnStrip(s, strip) == index) emit(s, huiFader(strip, session_.tracks()[static_cast<std::size_t>(index)].fader), out);
        }
    }
}

// A surface put into use stays offline until it answers a ping. One taken out goes offline here,
// because tick skips unused surfaces and would not time it out.
void Desk::setSurfaceUsed(int s, bool used, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    if (st.used == used) return;
    st.used = used;
    st.nextPingAt = 0;
    if (!used && st.online) {
        st.online = false;
        out.events.push_back(event("surface-offline", s));
    }
}

// ---- strip data ----

void Desk::refreshSurface(int s, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    // Nothing is queued for an offline surface; onPingReply calls this again when it returns.
    if (!st.online) return;
    for (int strip = 0; strip < kStripsPerSurface; ++strip) refreshStrip(s, strip, out);
    emit(s, huiLed(kZoneTransport, kPortPlay, playing_), out);
    emit(s, huiLed(kZoneTransport, kPortRecordLed, recording_), out);
}

// A strip without a track is blanked: fader at 0, LEDs off. The fader and LED messages are sent
// without an online check, so call this for online surfaces only.
void Desk::refreshStrip(int s, int strip, Outbox& out) {
    int track = trackOnStrip(s, strip);
    const Track* t = track >= 0 ? &session_.tracks()[static_cast<std::size_t>(track)] : nullptr;
    sendDisplay(s, strip, out);
    emit(s, huiFader(strip, t ? t->fader : 0), out);
    emit(s, huiLed(strip, kPortSelect, t && t->select), out);
    emit(s, huiLed(strip, kPortMute, t && t->mute), out);
    emit(s, huiLed(strip, kPortSolo, t && t->solo), out);
    emit(s, huiLed(strip, kPortRecord, t && t->record), out);
    sendRing(s, strip, true, out);
}

std::string Desk::displayText(int s, int strip) const {
    int track = trackOnStrip(s, strip);
    // Spaces rather than an empty string, so the text of a track that was there before is
    // overwritten.
    if (track < 0) return "    ";
    const Track& t = session_.tracks()[static_cast<std::size_t>(track)];
    return surfaces_[static_cast<std::size_t>(s)].autoHeld[static_cast<std::size_t>(strip)] ? autoModeDisplay(t.automation)
                                                                                          : t.scribble;
}

void Desk::sendDisplay(int s, int strip, Outbox& out) {
    // Needed here because onStripSwitch calls this without checking the surface first.
    if (!surfaces_[static_cast<std::size_t>(s)].online) return;
    emit(s, huiDisplay(strip, displayText(s, strip)), out);
}

// Packs the position into the low four bits and the centre flag into 0x40; a blank strip gives 0.
// With 10 steps per position, pan 0 gives 0x46, while pan 3 also sits at position 6 but without
// the flag.
int Desk::ringByte(int s, int strip) const {
    int track = trackOnStrip(s, strip);
    if (track < 0) return 0;
    const Track& t = session_.tracks()[static_cast<std::size_t>(track)];
    const int per = session_.stepsPerRingPosition();
    switch (surfaces_[static_cast<std::size_t>(s)].assign) {
        // A send fills from position 1 with whole-number division: at 10 steps per position, 35
        // gives 1 + 3 = 4.
        case Assign::sendA: return std::clamp(1 + t.sendA / per, 1, 11);
        case Assign::panRight:
            if (t.stereo) return panRingPosition(t.panRight, per) | (t.panRight == 0 ? 0x40 : 0);
            [[fallthrough]];
        case Assign::panLeft: return panRingPosition(t.panLeft, per) | (t.panLeft == 0 ? 0x40 : 0);
    }
    return 0;
}

void Desk::sendRing(int s, int strip, bool force, Outbox& out) {
    auto& st = surfaces_[static_cast<std::size_t>(s)];
    if (!st.online) return;
    int byte = ringByte(s, strip);
    int& shown = st.ringShown[static_cast<std::size_t>(strip)];
    // Skips a repeat of the last byte sent, unless forced. The offline return above leaves
    // ringShown untouched, so it records what was sent and not what was merely computed.
    if (!force && byte == shown) return;
    shown = byte;
    emit(s, huiRing(strip, byte & 0x0F, (byte & 0x40) != 0), out);
}

}  // namespace krv::ptsim
