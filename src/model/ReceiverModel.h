// The one central object of the receiver: all shared state, and the operations that orchestrate it.
// The operations are defined in the files of the subsystem they belong to (hui/, net/, bank/, ptsl/ …);
// this header declares the state, grouped by subsystem, with its initial values.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/Environment.h"
#include "model/LogLimiter.h"
#include "model/PhoneCommand.h"
#include "net/ClientKey.h"
#include "runtime/Clock.h"
#include "runtime/JobBoard.h"
#include "runtime/MainLoop.h"
#include "runtime/Result.h"
#include "runtime/SerialQueue.h"
#include "runtime/ShutdownSequence.h"
#include "runtime/TaskRunner.h"

namespace krv {

class MIDIHost;
class HUIEngine;
class MIDIBackend;
class UDPServer;
class DNSSDPublisher;
class Accessibility;
class PTSLClient;
struct PTSLTrack;

inline constexpr int stripCount = 16;
inline constexpr int meterEntryCount = 32;
inline constexpr std::size_t logLineLimit = 120;

// A list of 16 entries indexed by strip (0-7 surface A, 8-15 surface B).
template <class T>
using PerStrip = std::vector<T>;

// Everything the model needs from the process, injected so tests can run it on fakes.
struct ModelContext {
    MainLoop& mainLoop;
    TaskRunner& background;  // the global queues: workers that may sleep
    const Clock& clock;
    EnvironmentLookup environment;
    // Makes the virtual-port backend of one surface.
    std::function<std::unique_ptr<MIDIBackend>()> midiBackends;
    // Standard output, one line per call (flushed per line).
    std::function<void(const std::string&)> writeStdout;
    // Pro Tools' windows; none gives the platform's own (on Linux: not trusted, nothing found).
    std::shared_ptr<Accessibility> accessibility = nullptr;
    // Where Pro Tools' scripting interface listens: its fixed port unless a test moves it.
    std::uint16_t ptslPort = 31416;
};

class ReceiverModel : public std::enable_shared_from_this<ReceiverModel> {
public:
    // Builds state only: starts nothing, sends nothing, logs nothing.
    static std::shared_ptr<ReceiverModel> create(ModelContext context);
    ~ReceiverModel();
    ReceiverModel(const ReceiverModel&) = delete;
    ReceiverModel& operator=(const ReceiverModel&) = delete;

    // --- Lifecycle ----------------------------------------------------------------------------
    // Runs once, on the main thread; later calls do nothing.
    void start();
    void startSurfaces();
    void startTimers();

    void startUDPAndBonjour();
    // Binds the phone port, then starts the surfaces and the advertisement. While another process
    // holds the port, tries again every few seconds and touches no MIDI system meanwhile: a second
    // receiver must not add a second set of ports beside the first one's.
    void startWhenThePortIsFree();
    // Creates the UDP server in `udp` and starts it.
    Status openPhoneLink();
    // Logs how the bind went and publishes the advertisement.
    void announcePhoneLink(const Status& bound);
    // Ends the main loop, then stops the timers, the phone link and the queues, on the main thread,
    // so that no thread is left calling into the model while it is destroyed.
    void shutdown();
    // The same as named steps, in order, for a close that must end within a time limit.
    std::vector<ShutdownStep> shutdownSteps();

    // --- Surfaces that come back (hui/SurfaceRecovery.cpp), main thread ---------------------------
    // Starts both hosts; on failure logs why, once per outage, and whether it keeps waiting.
    // True when both run.
    bool openSurfaces();
    // Every few seconds: opens the surfaces while their MIDI system is missing, and renews them
    // when it went away under them (a JACK server stopped or restarted).
    void surfaceWatchTick();

    // --- Activity log (any thread) ------------------------------------------------------------
    void appendLog(const std::string& line);
    // A line that outside input drives (`source`), rate-limited per `kind` (see LogLimiter): a
    // storm of MIDI or datagrams cannot flood the log, the window or standard output.
    void appendInputLog(LogSource source, const std::string& kind, const std::string& line);
    // Writes the summaries of storms whose window is over; the driver tick calls it.
    void flushLogSummaries();
    LogLimiter logLimiter;

    // --- Surfaces (hui/SurfaceWiring.cpp, hui/PanControl.cpp) ---------------------------------
    void wireSurface(const std::shared_ptr<HUIEngine>& engine, const std::shared_ptr<MIDIHost>& host, int base);
    // Press a strip's switch on its surface: any thread; strips outside 0-15 are ignored.
    void hwMute(int strip);
    void hwSolo(int strip);
    void hwRec(int strip);
    void hwSelect(int strip);
    void captureSessFader(int strip, double value);
    // The engine of a strip's surface: A for 0-7, B otherwise.
    HUIEngine& engineFor(int strip) const;
    // The main-thread halves of the HUI reports (hui/SurfaceWiring.cpp).
    void faderReported(int strip, double value);
    void nameReported(int strip, const std::string& text);  // MIDI thread, hops itself
    void stripLedReported(int strip, int ledPort, bool on);
    void soloLedReported(int strip, bool on);
    void pingReported(bool surfaceA, const std::weak_ptr<HUIEngine>& engine);
    void setPanMode(bool right);
    void hwPanAssignToggle();
    void panSeekStep(int strip);

    // --- Phone commands (model/PhoneCommands.cpp) ----------------------------------------------
    // How much a hello is answered with: the sender is a confirmed phone, an address the server
    // lets have one first screen (the visible state only), or neither (the hello reply alone).
    enum class HelloAnswer { full, firstScreen, replyOnly };
    // Called on the UDP receive thread (or any thread) with exactly the received bytes.
    // `confirmed`: the sender has shown it is a live phone (see the server's limits).
    void handleUDP(std::span<const std::uint8_t> bytes, const ClientKey& key, bool confirmed = true);
    using MainStep = std::function<void(ReceiverModel&)>;
    MainStep runCommand(const phone::Command& command, const ClientKey& key, bool confirmed);
    void fullStateSend(const ClientKey& key, HelloAnswer answer = HelloAnswer::full);
    void sendTrackTableIfDue(const ClientKey& key);

    // --- Phone feedback (model/PhoneFeedback.cpp), main thread ---------------------------------
    void emit(const std::vector<std::uint8_t>& bytes);
    void broadcast(const std::vector<std::uint8_t>& bytes);
    void sendDirect(const std::vector<std::uint8_t>& bytes, const ClientKey& key);
    void sendTrackNameToClient(int strip, const std::string& name);
    void sendFaderToClient(int strip, double value);
    std::vector<std::uint8_t> buildSwitchPayload() const;
    void sendSwitchesIfChanged();
    void sendAllSwitches();
    void sendAllPans();
    void sendPanMode();
    void sendBankPosToClient();
    void sendSelectsToClient();
    void sendVisibleFullNames();
    void sendVisibleColors();
    void sendVisibleInputMons();
    std::vector<std::uint8_t> buildTrackRow(int i) const;
    void sendAllAutoModes();
    void sendAutoModesIfChanged();
    void sendTransport();
    void sendTransportIfChanged();
    void sendSessAutoModes();
    void sendSessPan();
    // A seek, scan or group operation is moving the bank: per-strip feedback is held back.
    bool bankWorkRunning() const { return seeking || calibrating || groupApplying; }

    // --- Bank tracking (bank/) -------------------------------------------------------------------
    // The first winW strip names: the window the HUI strips show now.
    std::vector<std::string> visibleWindow() const;
    void relocalize();
    // Any thread: a bank or channel button (HUI zone 0x0A port 0-3) as a seek when the map allows,
    // else as a direct press.
    void bankMove(int port);
    // BEGIN bank tracking and automation-mode operations
    // Sizes the session automation and pan lists to the track map (called by adoption too).
    void ensureSessAutoPanSize();
    // Thrown by hopMain when the main loop is quitting and will never run the step: the job ends quietly.
    struct MainLoopQuitting {};
    // Background side of a synchronous hop: fn(*this) on the main thread, its result returned here.
    template <class F>
    auto hopMain(F fn) {
        auto result = mainLoop().blockingHop([this, &fn] { return fn(*this); });
        if (!result) throw MainLoopQuitting{};
        return *std::move(result);
    }
    // A job for a background thread or queue: runs only while the model lives, gives up quietly
    // when the main loop quits.
    template <class F>
    static Task bankJob(std::weak_ptr<ReceiverModel> weak, F fn) {
        return [weak = std::move(weak), fn = std::move(fn)]() mutable {
            auto model = weak.lock();
            if (!model) return;
            try {
                fn(*model);
            } catch (const MainLoopQuitting&) {
                // The process is ending; nothing is left to report to.
            }
        };
    }
    // Aborts when called on the main thread: the bank jobs sleep and wait for it.
    void assertBackground(const char* what) const;

    // Track map window (bank/TrackMapWindow.cpp): background threads only.
    std::vector<std::string> snapshotWindow();
    std::vector<std::string> stableWindow(int tries);
    void waitNamesSettled(Seconds limit);
    // The same, with its minimum counted from `minimumFrom` (a press made before the wait began).
    void waitNamesSettled(Seconds limit, TimeStamp minimumFrom);
    // Right after a bank press made at `pressedAt`: waits until `limit` after it for the window to
    // change from `before`, then for its names to settle (the settle's minimum counted from now), and
    // returns the window shown then (`before` when the bank did not move).
    std::vector<std::string> awaitBankAnswer(const std::vector<std::string>& before, TimeStamp pressedAt,
                                             Seconds limit);
    // How long a press that changes nothing is waited for, from how slowly this host has answered.
    Seconds bankAnswerWait() const;
    // Which strips a wait locates: the visible window, or both surfaces' names.
    enum class LocatedBy { visibleWindow, bothSurfaces };
    // Waits up to bankAnswerLimit for the strips to be found at session index `expected`, then for
    // their names to settle; returns where they are found then (-1 when nowhere).
    int awaitWindowAt(int expected, LocatedBy strips);
    TimeStamp lastNameChangeLocked();
    void moveWindow(int target);
    void moveWindowReliably(int target);

    // Calibration scan (bank/CalibrationScan.cpp).
    void calibrateBanks(bool force);   // main thread
    void scanWorker();                 // background
    // What one walk of the scan read: the joined names, the faders of each bank keyed by the
    // session index of its first strip, and each bank's window with that index.
    struct SessionWalk {
        std::vector<std::string> map;
        std::map<int, std::vector<double>> faders;
        std::vector<std::pair<int, std::vector<std::string>>> windows;
    };
    // How long a walk waits for a press that may change nothing.
    enum class ScanPace { fromAnswersSeen, longest };
    // Walks from the session's first bank to its last, starting from the window `shown`. At the
    // answers-seen pace it gives up (nullopt) when the host proves slower than the walk allowed for.
    std::optional<SessionWalk> walkSession(std::vector<std::string> shown, ScanPace pace);  // background
    void finishScan();                 // main thread
    void autoFirstScan();              // driver: automatic first scan
    void rescanStaleMap();             // main thread: mark the map stale and rescan
    void watchLostPosition();          // driver: lost-position watchdog

    // Seek (bank/BankSeek.cpp).
    void seekBank(int index);          // any thread
    void seekWorker();                 // background; started only by seekBank
    void seekEndStep();                // main thread
    // Where the strips are found once they stop moving towards `expected` (background).
    int settledPosition(int expected);
    void resetForBankMove();           // main thread

    // Background work that phone commands ask for (model/BackgroundWork.cpp): coalesced per target
    // (the latest request wins), capped, one log line per drop, so a flood of commands leaves at most
    // a few jobs behind. autoJobs run on autoQueue (automation modes, polls, visible ranges, group
    // faders and modes), ptslJobs on ptslQueue (group mute/solo, input monitor), pressJobs on the
    // background workers (bank presses while no map is there to seek in).
    static constexpr std::size_t autoJobCapacity = 32;
    static constexpr std::size_t ptslJobCapacity = 32;
    static constexpr std::size_t pressJobCapacity = 16;
    JobBoard<ReceiverModel> autoJobs{autoJobCapacity};
    JobBoard<ReceiverModel> ptslJobs{ptslJobCapacity};
    JobBoard<ReceiverModel> pressJobs{pressJobCapacity};
    std::uint64_t bankPressesQueued = 0;  // main thread; numbers the presses so each has a key
    // Queues `run(model, state)` on `runner` under `key`, or folds `update` into the waiting job.
    template <class State, class Update, class Run>
    void queueJob(JobBoard<ReceiverModel>& board, TaskRunner& runner, const std::string& key, Update update, Run run) {
        afterSubmit(board, runner, board.template submit<State>(key, std::move(update), std::move(run)));
    }
    void afterSubmit(JobBoard<ReceiverModel>& board, TaskRunner& runner, const JobBoard<ReceiverModel>::Submitted& s);

    // Visible-range capture and group operations (bank/VisibleRangeCapture.cpp,
    // bank/GroupOperations.cpp): any thread, the work runs on autoQueue.
    void refreshVisibleRange(int start, int count);
    void groupSetFaders(std::vector<std::pair<int, double>> pairs);
    void groupSetAutoMode(std::vector<int> members, int huiPort);
    // The visible strips' names and faders, as the end steps re-send them (main thread).
    void sendVisibleTrackNames();
    void sendVisibleFaders();

    // Automation modes (hui/AutoModeDetection.cpp).
    std::uint8_t autoProbe(int strip, const std::function<void()>& whileHeld);  // autoQueue only
    void autoModeUpdate(int strip, std::uint8_t code);
    bool autoPollAllowed(int strip) const;  // main thread: the guard of a background probe
    void pollAutoMode(int strip);
    void pollAllAutoModes();
    void setAutoModeFromPhone(int strip, int modeSwitch);
    void backgroundAutoPoll();             // driver: one strip per poll tick
    // END bank tracking and automation-mode operations

    // --- PTSL: metadata adoption, groups, input monitor (ptsl/) ----------------------------------
    // Any thread; at most one refresh queued or running.
    void refreshFullNames();
    void nameRefreshWorker();
    void refreshComments();
    // Main thread: takes the first candidate list as long as the map for the map-aligned lists.
    void adopt(const std::vector<std::vector<PTSLTrack>>& candidates, const std::string& source);
    // Any thread: records a failed PTSL request; the warning is logged once per run.
    void notePTSLFailure(const std::string& why);
    // Not on the main thread: waits for it to translate session indices into names.
    void groupSetMuteSolo(const std::vector<int>& members, bool isSolo, bool enabled);
    void toggleInputMonitor(int strip);
    // The PTSL jobs of the two above, on ptslQueue.
    void applyGroupMuteSolo(const std::vector<std::string>& names, bool isSolo, bool enabled);
    void applyInputMonitor(const std::string& name, bool target);
    std::unique_ptr<PTSLClient> ptsl;

    // --- Pro Tools window access (ax/) -----------------------------------------------------------
    // Main thread; returns at once. Opens and confirms Pro Tools' Peripherals dialog.
    void reconnectToPT();
    std::shared_ptr<Accessibility> accessibility;

    // --- Periodic driver (model/PeriodicDriver.cpp), main thread -------------------------------
    void driverTick();
    void meterTick();
    void scheduleReconnectPanReset();
    void updateWindowWidth(bool huiAlive);
    void releaseHeldFadersOnOwnerChange();
    void updateLinkDescription();
    void resendVisibleState();

    // --- Observation ---------------------------------------------------------------------------
    // Called on the main thread after any published field changed.
    std::function<void()> onPublishedChange;

    // --- Published state (main thread only) ----------------------------------------------------
    int winW = 8;
    bool huiConnected = false;
    int pingCount = 0;
    bool iosConnected = false;
    std::string iosClientDesc;
    PerStrip<double> faders = filled<double>(0.0);
    PerStrip<std::string> trackNames = filled<std::string>(std::string());
    PerStrip<bool> solos = filled<bool>(false);
    PerStrip<bool> selects = filled<bool>(false);
    std::vector<std::string> logLines;
    std::string localIP = "?";
    std::vector<std::string> trackMap;
    // The map no longer explains the strips and a rescan is due; it stays (the phone keeps its
    // track list) until a scan replaces it, even when the scan has to wait for the transport.
    bool trackMapStale = false;
    std::vector<std::string> trackMapFull;
    std::vector<std::optional<std::uint32_t>> trackMapColors;
    std::vector<bool> trackMapInputMon;
    int bankOffset = -1;
    bool calibrating = false;
    bool panRight = false;

    // --- HUI surfaces and their liveness -------------------------------------------------------
    std::shared_ptr<MIDIHost> midi;
    std::shared_ptr<MIDIHost> midiB;
    // How often a missing or vanished MIDI system is tried again.
    static constexpr Seconds surfaceRetryInterval = 2.0;
    RepeatingTimer surfaceWatch;
    bool surfacesUp = false;
    // Logged the failure and the waiting line of the current outage.
    bool waitingForMIDI = false;
    // A failure that retrying cannot mend (the system refused a port): logged, not retried.
    bool surfacesGivenUp = false;
    std::shared_ptr<HUIEngine> hui;
    std::shared_ptr<HUIEngine> huiB;
    TimeStamp lastPing = distantPast;
    TimeStamp lastPingB = distantPast;
    TimeStamp firstPingAt = distantFuture;

    // --- Per-strip caches fed by HUI feedback --------------------------------------------------
    PerStrip<std::string> nameCache = filled<std::string>(std::string());
    PerStrip<bool> selectCache = filled<bool>(false);
    PerStrip<bool> soloCache = filled<bool>(false);
    PerStrip<bool> muteRawOn = filled<bool>(false);
    PerStrip<bool> recRawOn = filled<bool>(false);
    PerStrip<TimeStamp> muteLastEdge = filled<TimeStamp>(distantPast);
    PerStrip<TimeStamp> recLastEdge = filled<TimeStamp>(distantPast);
    PerStrip<TimeStamp> muteBlinkUntil = filled<TimeStamp>(distantPast);
    PerStrip<TimeStamp> recBlinkUntil = filled<TimeStamp>(distantPast);
    PerStrip<int> muteShortStreak = filled<int>(0);
    PerStrip<int> recShortStreak = filled<int>(0);
    static constexpr Seconds blinkDetect = 1.5;
    static constexpr Seconds blinkHold = 1.2;
    static constexpr Seconds recOffHold = 0.4;
    bool transportPlaying = false;
    bool transportRecording = false;
    PerStrip<std::uint8_t> autoModeCache = filled<std::uint8_t>(std::uint8_t{0});
    std::array<PerStrip<int>, 2> panPos{filled<int>(6), filled<int>(11)};
    std::array<PerStrip<bool>, 2> panCen{filled<bool>(true), filled<bool>(false)};
    std::mutex meterLock;
    std::array<std::uint8_t, meterEntryCount> meterCache{};    // guarded by meterLock
    std::array<double, meterEntryCount> meterUpdated{};        // guarded by meterLock
    std::mutex nameClock;
    TimeStamp lastNameChange = distantPast;                    // guarded by nameClock

    // --- Phone link and phone-side bookkeeping -------------------------------------------------
    std::uint16_t port = defaultPhonePort;
    // KRV_PORT's value when it was not a port (the default is used then); warned about at start.
    std::optional<std::string> rejectedPortValue;
    // Another process holds the port; the surfaces and the advertisement wait for it.
    bool waitingForPort = false;
    bool noBonjour = false;
    std::shared_ptr<UDPServer> udp;
    std::unique_ptr<DNSSDPublisher> bonjour;
    TimeStamp lastUDP = distantPast;
    std::optional<ClientKey> snapshotTarget;
    std::optional<ClientKey> prevOwnerID;
    std::map<ClientKey, TimeStamp> lastTableSnapshot;
    PerStrip<bool> stripTouched = filled<bool>(false);
    PerStrip<TimeStamp> lastClientFaderAt = filled<TimeStamp>(distantPast);
    std::vector<std::uint8_t> lastSentSwitches;
    bool lastSentPlaying = false;
    bool lastSentRecording = false;
    std::vector<std::uint8_t> lastSentAutoModes;

    // --- Pan and automation-mode work ----------------------------------------------------------
    bool panRightMode = false;
    PerStrip<std::optional<int>> panSeekTarget = filled<std::optional<int>>(std::optional<int>());
    PerStrip<int> panSeekIter = filled<int>(0);
    std::unique_ptr<SerialQueue> autoQueue;
    std::mutex autoProbeLock;
    int autoProbeStrip = -1;              // guarded by autoProbeLock
    std::uint8_t autoProbeResult = 0;     // guarded by autoProbeLock
    // The longest a bank press has taken to show its names (seconds): how slow this host answers.
    std::atomic<double> slowestBankAnswer{0.0};
    // Per strip, until when a mode text on it is still the late answer of a probe that has ended
    // rather than a track name: a slow host shows the mode after the switch is let go, and the
    // probes of several strips follow each other faster than it answers. Guarded by autoProbeLock.
    PerStrip<TimeStamp> autoProbeTailUntil = filled<TimeStamp>(distantPast);
    int autoPollRR = 0;
    TimeStamp lastAutoPollAll = distantPast;

    // --- Whole-session track map ---------------------------------------------------------------
    std::vector<std::string> trackMapComments;
    std::vector<std::optional<double>> sessFaders;
    std::vector<bool> sessMutes;
    std::vector<bool> sessSolos;
    std::vector<bool> sessRecs;
    std::vector<bool> sessSelects;
    std::vector<std::uint8_t> sessAutoModes;
    std::vector<int> sessPanPos;
    std::vector<bool> sessPanCenter;
    std::vector<std::uint8_t> sessPanSide;
    std::vector<bool> sessPanKnown;
    bool sessAutoPanCaptured = false;
    bool fullTableDirty = false;

    // --- Bank tracking control -----------------------------------------------------------------
    TimeStamp lastAutoCalibrationAt = distantPast;
    int locateStuckTicks = 0;
    bool warnedTransportSkip = false;
    bool calibrationRetried = false;
    std::mutex seekLock;
    std::optional<int> seekTarget;        // guarded by seekLock
    bool seekWorkerRunning = false;       // guarded by seekLock
    bool seeking = false;
    bool groupApplying = false;

    // --- PTSL ----------------------------------------------------------------------------------
    std::unique_ptr<SerialQueue> ptslQueue;
    bool ptslOK = false;
    bool ptslWarned = false;
    std::mutex namesRefreshInFlight;
    bool namesRefreshRunning = false;     // guarded by namesRefreshInFlight
    // The map as it was when a PTSL track list last fitted it; empty when that adoption no longer
    // holds (none yet, a mismatch, or the window fallback wrote over it). Main thread.
    std::vector<std::string> ptslAdoptedMap;

    // --- Lifecycle -----------------------------------------------------------------------------
    bool started = false;
    RepeatingTimer timer;
    RepeatingTimer meterTimer;
    int resyncTick = 0;
    bool reconnecting = false;

    // --- Runtime ------------------------------------------------------------------------------
    MainLoop& mainLoop() const { return context_.mainLoop; }
    TaskRunner& background() const { return context_.background; }
    const Clock& clock() const { return context_.clock; }
    TimeStamp now() const { return context_.clock.now(); }
    const EnvironmentLookup& environment() const { return context_.environment; }

    // Runs `fn(model)` on the main thread: inline when already there, else queued; weak.
    template <class F>
    void onMain(F fn);

    // Assigns a published field and tells observers when the value changed.
    template <class T, class V>
    void publish(T& field, V&& value);

private:
    explicit ReceiverModel(ModelContext context);

    template <class T>
    static PerStrip<T> filled(T value) {
        return PerStrip<T>(stripCount, value);
    }

    void notifyPublished();

    ModelContext context_;
};

template <class F>
void ReceiverModel::onMain(F fn) {
    if (context_.mainLoop.runsTasksOnCurrentThread()) {
        fn(*this);
        return;
    }
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    context_.mainLoop.post([weak, fn = std::move(fn)]() mutable {
        if (auto model = weak.lock()) fn(*model);
    });
}

template <class T, class V>
void ReceiverModel::publish(T& field, V&& value) {
    if (field == value) return;
    field = std::forward<V>(value);
    notifyPublished();
}

}  // namespace krv
