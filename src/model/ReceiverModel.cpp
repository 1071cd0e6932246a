// Construction and the start sequence of the receiver model.
#include "model/ReceiverModel.h"

#include "ax/Accessibility.h"
#include "hui/HUIEngine.h"
#include "hui/MIDIHost.h"
#include "hui/MIDITexts.h"
#include "net/DNSSDPublisher.h"
#include "net/NetLogLines.h"
#include "net/PrimaryAddress.h"
#include "net/UDPServer.h"
#include "ptsl/PTSLClient.h"
#include "ptsl/PTSLWire.h"
#include "runtime/Language.h"
#include "runtime/WeakTask.h"

namespace krv {

namespace {
constexpr Seconds driverInterval = 0.4;
constexpr Seconds meterInterval = 1.0 / 60.0;

std::shared_ptr<MIDIHost> makeHost(const MIDISurfaceIdentity& identity, ModelContext& context) {
    return std::make_shared<MIDIHost>(std::string(identity.name), identity.srcUID, identity.dstUID,
                                      context.midiBackends(), context.background);
}
}  // namespace

std::shared_ptr<ReceiverModel> ReceiverModel::create(ModelContext context) {
    return std::shared_ptr<ReceiverModel>(new ReceiverModel(std::move(context)));
}

// Published state and the per-strip lists take their initial values from the member initialisers;
// what follows keeps the remaining steps in their order.
ReceiverModel::ReceiverModel(ModelContext context) : context_(std::move(context)) {
    autoQueue = std::make_unique<SerialQueue>("com.larkspan.korvane.automode");
    PhonePortSetting portSetting = phonePortSetting(context_.environment);
    port = portSetting.port;
    rejectedPortValue = std::move(portSetting.rejected);
    noBonjour = noBonjourFromEnvironment(context_.environment);
    midi = makeHost(surfaceAIdentity, context_);
    midiB = makeHost(surfaceBIdentity, context_);
    hui = std::make_shared<HUIEngine>(context_.background);
    huiB = std::make_shared<HUIEngine>(context_.background);
    PTSLEndpoint endpoint;
    endpoint.port = context_.ptslPort;
    ptsl = std::make_unique<PTSLClient>("larkspan", "Korvane", std::make_unique<PTSLWire>(endpoint));
    ptslQueue = std::make_unique<SerialQueue>("com.larkspan.korvane.ptsl");
    accessibility = context_.accessibility ? context_.accessibility : makePlatformAccessibility();
}

// The queues go first: a job still running may reach back into the fields below.
ReceiverModel::~ReceiverModel() {
    autoQueue->shutdown();
    ptsl->cancel();
    ptslQueue->shutdown();
}

void ReceiverModel::shutdown() {
    for (const ShutdownStep& step : shutdownSteps()) step.run();
}

std::vector<ShutdownStep> ReceiverModel::shutdownSteps() {
    return {
        // Workers blocked in a hop to the main thread must give up before the queues are joined:
        // the main thread never waits for a worker that waits for it.
        {bi("メインループ", "the main loop"),
         [this] {
             mainLoop().quit();
             surfaceWatch.cancel();
             timer.cancel();
             meterTimer.cancel();
         }},
        {bi("DNS-SD 広告", "the DNS-SD advertisement"), [this] { bonjour.reset(); }},
        {bi("電話との UDP 接続", "the phone link (UDP)"), [this] { udp.reset(); }},
        {bi("バンク/オートメーション処理", "the bank and automation jobs"), [this] { autoQueue->shutdown(); }},
        {bi("PTSL 接続", "the PTSL connection"),
         [this] {
             // A PTSL call may be waiting on a server that never answers: cut it short before the join.
             ptsl->cancel();
             ptslQueue->shutdown();
         }},
        // Last: no MIDI callback may hold the model when it is released after this.
        {bi("仮想MIDIポート", "the virtual MIDI ports"),
         [this] {
             midi->stop();
             midiB->stop();
         }},
    };
}

void ReceiverModel::notifyPublished() {
    if (onPublishedChange) onPublishedChange();
}

HUIEngine& ReceiverModel::engineFor(int strip) const { return strip < 8 ? *hui : *huiB; }

void ReceiverModel::start() {
    mainLoop().assertCurrent("ReceiverModel::start");
    if (started) return;
    started = true;
    publish(localIP, primaryIPv4Address().value_or("127.0.0.1"));
    wireSurface(hui, midi, 0);
    wireSurface(huiB, midiB, 8);
    if (rejectedPortValue) appendLog(portRejectedLine(*rejectedPortValue, port));
    // The timers only act once this start has returned, so starting them first changes nothing
    // else; it lets them run while the surfaces wait for the phone port.
    startTimers();
    startWhenThePortIsFree();
}

void ReceiverModel::startSurfaces() {
    if (auto warning = midiChoiceWarning(context_.environment("KRV_MIDI"))) appendLog(*warning);
    openSurfaces();
    surfaceWatch = mainLoop().startRepeating(surfaceRetryInterval,
                                             weakTask(weak_from_this(), [](ReceiverModel& m) { m.surfaceWatchTick(); }));
}

void ReceiverModel::startTimers() {
    std::weak_ptr<ReceiverModel> weak = weak_from_this();
    timer = mainLoop().startRepeating(driverInterval, weakTask(weak, [](ReceiverModel& m) { m.driverTick(); }));
    meterTimer = mainLoop().startRepeating(meterInterval, weakTask(weak, [](ReceiverModel& m) { m.meterTick(); }));
}

}  // namespace krv
