/*
 * Runs the simulated host: one loop passes MIDI from the surfaces to the desk, while PTSL commands
 * and the Peripherals dialog act on the same session from outside the loop. Changes to session and
 * desk go through mutate(), which hands the callable an Outbox to fill; flush() turns an Outbox
 * into MIDI sent and events logged. start() must succeed before run() or step(), because both use
 * the MIDI link unchecked. The link is replaced on the loop thread only; others ask for that by
 * setting a flag.
 */
#include "Simulator.h"

#include <chrono>
#include <utility>

#include "MidiLink.h"
#include "PtslServer.h"

namespace krv::ptsim {
namespace {

constexpr auto kLoopPeriod = std::chrono::milliseconds(2);

Event simpleEvent(const char* kind, const std::string& detail) {
    Event e;
    e["ev"] = kind;
    e["detail"] = detail;
    return e;
}

}  // namespace

// Seconds from an arbitrary starting point, so only differences mean anything. Held answers are
// admitted and released by this same clock.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The desk is built from the member session_, not from the parameter, which has been moved from by
// then.
Simulator::Simulator(Session session, SimulatorOptions options, EventLog& log)
    : session_(std::move(session)),
      options_(std::move(options)),
      log_(log),
      desk_(session_, options_.desk),
      ptslCommands_(options_.ptslKeys),
      late_(options_.slowSeconds, std::random_device{}()) {
    if (options_.windows) {
        windows_ = std::make_unique<Windows>(*options_.windows);
        windows_->sync(session_);
        windows_->setOnPeripheralsConfirmed([this] { peripheralsConfirmed(); });
    }
    if (options_.programme) programme_.emplace();
}

Simulator::~Simulator() {
    // A late OK in the Peripherals dialog must not reach a simulator that is going away.
    if (windows_) windows_->setOnPeripheralsConfirmed(nullptr);
    // The server's handler and log callbacks capture this object, so the server stops before the
    // members they use are destroyed.
    if (ptsl_) ptsl_->stop();
}

void Simulator::reportMidi(const std::string& kind, const std::string& detail) {
    log_.write(simpleEvent(kind.c_str(), detail));
}

// The MIDI link comes first: a PTSL command may arrive as soon as the server listens, and its
// track changes may have to go out over that link. With PTSL switched off, a working link alone
// counts as success.
bool Simulator::start(std::string& error) {
    midi_ = makeMidiLink(
        options_.midiClientName, [this](const std::string& kind, const std::string& detail) { reportMidi(kind, detail); },
        error);
    if (!midi_) return false;
    if (!options_.ptsl) return true;
    ptsl_ = std::make_unique<PtslServer>(
        [this](int command, const std::string& sid, const std::string& body) { return ptsl(command, sid, body); },
        [this](const nlohmann::ordered_json& event) { log_.write(event); }, options_.ptslStallSeconds);
    return ptsl_->start(options_.ptslPort, error);
}

void Simulator::quit() {
    quit_ = true;
    wake_.notify_all();
}

void Simulator::run(const std::atomic<bool>& stop) {
    while (!quit_ && !stop) {
        step(steadySeconds());
        std::unique_lock lock(wakeMutex_);
        // The wait has no condition to recheck: an early wake-up merely runs one more step, and a
        // notification that comes just before the wait costs at most one period.
        wake_.wait_for(lock, kLoopPeriod);
    }
}

void Simulator::step(double now) {
    // exchange() clears the request as it reads it, so several confirmations before this pass
    // cause a single regrab. Done first, so that maintain() below already works on the new link.
    if (regrab_.exchange(false)) regrabPorts();
    releaseLateAnswers(now);
    for (int surface : midi_->maintain(now)) {
        mutate([&](Session&, Desk& desk, Outbox& out) { desk.surfaceLinked(surface, out); });
    }
    auto received = midi_->drain();
    // The whole batch shares one Outbox and one `now`. The programme steps last, after the desk
    // has handled this pass's input.
    mutate([&](Session&, Desk& desk, Outbox& out) {
        for (auto& r : received) {
            for (const auto& message : readers_[static_cast<std::size_t>(r.surface)].feed(r.bytes.data(), r.bytes.size())) {
                desk.receive(r.surface, message, now, out);
            }
        }
        desk.tick(now, out);
        if (programme_) programme_->step(now, session_, desk, out);
    });
}

void Simulator::peripheralsConfirmed() {
    mutate([](Session&, Desk& desk, Outbox& out) {
        desk.setPinging(true);
        Event e;
        e["ev"] = "peripherals-ok";
        out.events.push_back(std::move(e));
    });
    // Only a request: the caller may be on another thread, and the link may be swapped on the loop
    // thread alone.
    regrab_ = true;
    wake_.notify_all();
}

// On the loop thread, the only one that calls maintain() and drain(); the lock keeps senders off the
// link while it is swapped. The new link opens its client on the next maintain(), after the old one
// has closed, so every connection to the receiver's ports is made afresh.
void Simulator::regrabPorts() {
    std::string error;
    auto fresh = makeMidiLink(
        options_.midiClientName, [this](const std::string& kind, const std::string& detail) { reportMidi(kind, detail); },
        error);
    // The replacement is made before the current link is touched, so on failure the simulator
    // carries on with the old link and its readers.
    if (!fresh) {
        log_.write(simpleEvent("regrab-failed", error));
        return;
    }
    std::unique_ptr<MidiLink> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(midi_, std::move(fresh));
        // Fresh readers, so that parsing of the new link's bytes starts without anything kept from
        // the old stream.
        readers_ = {};
    }
    // Closed outside the lock, so senders do not wait for the old link to shut down.
    old.reset();
    log_.write(simpleEvent("regrab", options_.midiClientName));
}

void Simulator::syncWindows() {
    if (windows_) windows_->sync(session_);
}

// Takes no lock itself, though it uses late_ and midi_, which change under mutex_ elsewhere; the
// caller must hold it. Quirks go first, so the messages they add are delayed along with the rest.
void Simulator::flush(Outbox& out) {
    if (options_.quirks) quirks_.apply(desk_, out);
    // Still true after the delay is set to 0 while answers are held; new MIDI must then queue
    // behind them to stay in order.
    if (late_.holding()) {
        std::vector<double> delays;
        auto sendable = late_.admit(std::move(out.midi), LateAnswers::isLateAnswer(out), steadySeconds(), &delays);
        for (const auto& m : sendable) midi_->send(m.surface, m.bytes);
        for (double delay : delays) {
            Event e;
            e["ev"] = "late";
            // Rounded to the nearest millisecond: 0.2506 s gives 251.1, cut to 251.
            e["delayMs"] = static_cast<int>(delay * 1000 + 0.5);
            out.events.push_back(std::move(e));
        }
    } else {
        for (const auto& m : out.midi) midi_->send(m.surface, m.bytes);
    }
    for (const auto& e : out.events) log_.write(e);
}

void Simulator::setSlow(double seconds) {
    std::lock_guard lock(mutex_);
    late_.setDelay(seconds);
}

void Simulator::releaseLateAnswers(double now) {
    std::lock_guard lock(mutex_);
    // Sent straight to the link: this MIDI went through the quirks before it was held, and a
    // second pass would apply them twice.
    for (const auto& m : late_.due(now)) midi_->send(m.surface, m.bytes);
}

PtslReply Simulator::ptsl(int command, const std::string& sessionId, const std::string& body) {
    return mutate([&](Session& session, Desk& desk, Outbox& out) {
        std::vector<int> changed;
        PtslReply reply = ptslCommands_.handle(command, sessionId, body, session, changed);
        // The desk hears of each changed track through the same Outbox, so the surfaces follow a
        // change made over PTSL.
        for (int index : changed) desk.trackChanged(index, out);
        return reply;
    });
}

void Simulator::expirePtslSessions() {
    mutate([&](Session&, Desk&, Outbox&) { ptslCommands_.expireSessions(); });
}

nlohmann::ordered_json Simulator::state() {
    auto result = mutate([&](Session& session, Desk& desk, Outbox&) {
        nlohmann::ordered_json s;
        auto shown = session.shownTracks();
        s["bank"] = desk.bankPosition();
        s["bankTrack"] = desk.trackOnStrip(0, 0);
        s["width"] = desk.windowWidth();
        s["tracks"] = session.size();
        s["shown"] = shown.size();
        s["pinging"] = desk.pinging();
        s["playing"] = desk.playing();
        s["recording"] = desk.recording();
        s["ptslSessions"] = ptslCommands_.registeredSessions();
        nlohmann::ordered_json surfaces = nlohmann::ordered_json::array();
        for (int i = 0; i < kSurfaceCount; ++i) {
            const auto& st = desk.surface(i);
            nlohmann::ordered_json j;
            j["name"] = i == 0 ? "A" : "B";
            j["used"] = st.used;
            j["linked"] = midi_->linked(i);
            j["online"] = st.online;
            j["pingsSent"] = st.pingsSent;
            j["replies"] = st.replies;
            j["assign"] = assignName(st.assign);
            nlohmann::ordered_json strips = nlohmann::ordered_json::array();
            nlohmann::ordered_json displays = nlohmann::ordered_json::array();
            for (int k = 0; k < kStripsPerSurface; ++k) {
                // A strip without a track gives a negative number rather than being left out, so
                // index k means the same strip in both arrays.
                strips.push_back(desk.trackOnStrip(i, k));
                displays.push_back(desk.displayText(i, k));
            }
            j["strips"] = std::move(strips);
            j["displays"] = std::move(displays);
            surfaces.push_back(std::move(j));
        }
        s["surfaces"] = std::move(surfaces);
        return s;
    });
    // Asked for after mutate() has returned, since the server guards its fault plan with its own
    // mutex. The key is missing when PTSL is off.
    if (ptsl_) result["ptslFault"] = ptsl_->faultDescription();
    return result;
}

nlohmann::ordered_json Simulator::trackState(int index) {
    return mutate([&](Session& session, Desk&, Outbox&) {
        nlohmann::ordered_json j;
        // An index outside the session yields JSON null. The negative test comes first, as the
        // cast would turn -1 into a huge number.
        if (index < 0 || static_cast<std::size_t>(index) >= session.size()) return j;
        const Track& t = session.tracks()[static_cast<std::size_t>(index)];
        // A double, so the divisions below keep their fraction: at 9 steps per ring position the
        // limit is 45, and a pan of 18 steps reads 0.4 instead of 0.
        const double panScale = session.panSteps();
        j["track"] = index;
        j["name"] = t.name;
        j["scribble"] = t.scribble;
        j["color"] = t.color;
        j["hidden"] = t.hidden;
        j["inactive"] = t.inactive;
        j["stereo"] = t.stereo;
        j["fader"] = t.fader;
        j["mute"] = t.mute;
        j["solo"] = t.solo;
        j["record"] = t.record;
        j["select"] = t.select;
        j["inputMonitor"] = t.inputMonitor;
        j["comment"] = t.comment;
        j["pan"] = t.panLeft / panScale;
        j["panRight"] = t.panRight / panScale;
        j["panRing"] = panRingPosition(t.panLeft, session.stepsPerRingPosition());
        j["panRightRing"] = panRingPosition(t.panRight, session.stepsPerRingPosition());
        j["sendA"] = t.sendA;
        j["automation"] = autoModeName(t.automation);
        j["automationCode"] = t.automation.code();
        return j;
    });
}

}  // namespace krv::ptsim
