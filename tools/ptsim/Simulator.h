// The simulated Pro Tools as one object: the session, the HUI host (Desk), the JACK link, the PTSL
// server and the log. A loop thread drives the link and the desk's timers; the control channel and
// the PTSL server reach the state through mutate(), under one lock.
//
// Outgoing MIDI is queued into the link's ring buffers under that lock, so what several threads send
// reaches a surface in the order the state changed (queueing never blocks).
//
// Pro Tools' windows as the receiver reads them (an in-memory accessibility tree: the track list,
// the mix window's comments, the Peripherals dialog) are derived from the same session, under the
// same lock, by Windows beside the Desk, when the options ask for them. Confirming the Peripherals
// dialog makes the simulator re-grab the receiver's ports and resume pinging, as Pro Tools does.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Desk.h"
#include "EventLog.h"
#include "HuiBytes.h"
#include "Programme.h"
#include "LateAnswers.h"
#include "PtslCommands.h"
#include "Quirks.h"
#include "Session.h"
#include "Windows.h"

namespace krv::ptsim {

class MidiLink;
class PtslServer;

struct SimulatorOptions {
    DeskOptions desk;
    std::string midiClientName = "korvane-ptsim";
    bool ptsl = true;
    int ptslPort = 31416;
    PtslKeyStyle ptslKeys = PtslKeyStyle::snake;
    double ptslStallSeconds = 30;
    // Send what real hosts send beyond the tidy protocol (Quirks.h); off with --no-quirks.
    bool quirks = true;
    // Pro Tools' windows as an accessibility tree, for a receiver in this process; none: no tree.
    std::optional<WindowsOptions> windows;
    // The demo: the session plays by itself (transport, programme-like meters, fader automation).
    bool programme = false;
    // --slow: bank moves and name updates answered this late (with jitter); 0: at once.
    double slowSeconds = 0;
};

class Simulator {
public:
    Simulator(Session session, SimulatorOptions options, EventLog& log);
    ~Simulator();

    // Opens the MIDI link and starts the PTSL server (when enabled); false with a message when a
    // forced MIDI backend is missing or the PTSL port cannot be bound.
    bool start(std::string& error);
    // Runs the loop on the calling thread until quit() or `stop` is set.
    void run(const std::atomic<bool>& stop);
    void quit();

    // Runs f(session, desk, outbox) under the state lock and sends what it produced.
    template <class F>
    auto mutate(F&& f) {
        std::lock_guard lock(mutex_);
        Outbox out;
        if constexpr (std::is_void_v<decltype(f(session_, desk_, out))>) {
            f(session_, desk_, out);
            syncWindows();
            flush(out);
        } else {
            auto result = f(session_, desk_, out);
            syncWindows();
            flush(out);
            return result;
        }
    }

    // One PTSL command against the session (called by the PTSL server's threads).
    PtslReply ptsl(int command, const std::string& sessionId, const std::string& body);
    void expirePtslSessions();
    // The --slow delay from now on (0: answers at once again); answers already held keep their time.
    void setSlow(double seconds);

    nlohmann::ordered_json state();
    nlohmann::ordered_json trackState(int index);
    PtslServer* ptslServer() { return ptsl_.get(); }
    void log(const nlohmann::ordered_json& event) { log_.write(event); }
    // The window tree, or nullptr when the options asked for none.
    Windows* windows() { return windows_.get(); }

    // What OK in the Peripherals dialog does: resume pinging and re-grab the ports (the loop closes
    // the MIDI link and opens a new one, so every surface must answer a ping again). Any thread.
    void peripheralsConfirmed();

private:
    void flush(Outbox& out);
    void releaseLateAnswers(double now);
    void syncWindows();
    void step(double now);
    void regrabPorts();
    void reportMidi(const std::string& kind, const std::string& detail);

    Session session_;
    SimulatorOptions options_;
    EventLog& log_;
    std::mutex mutex_;  // session_, desk_, readers_, ptslCommands_, windows_, and swapping midi_
    Desk desk_;
    std::unique_ptr<Windows> windows_;
    std::optional<Programme> programme_;
    std::array<SurfaceReader, kSurfaceCount> readers_;
    PtslCommands ptslCommands_;
    HostQuirks quirks_;
    LateAnswers late_;  // guarded by mutex_
    std::unique_ptr<MidiLink> midi_;
    std::unique_ptr<PtslServer> ptsl_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> regrab_{false};
};

double steadySeconds();

}  // namespace krv::ptsim
