// korvane-receiver: builds the one model, starts it on the main loop, and runs until SIGINT/SIGTERM.
#include <cstdio>
#include <iostream>
#include <variant>

#include "Version.h"
#include "app/CommandLine.h"
#include "app/SignalWatcher.h"
#include "app/StdoutLines.h"
#include "hui/MIDIBackend.h"
#include "model/Environment.h"
#include "model/ReceiverModel.h"
#include "runtime/Clock.h"
#include "runtime/MainLoop.h"
#include "runtime/WorkerPool.h"

namespace {

int runHeadless() {
    krv::SignalWatcher signals;  // first: every later thread inherits the blocked signals
    krv::MainLoop loop;
    krv::WorkerPool workers;
    krv::SystemClock clock;
    const krv::MIDIBackendKind midiKind = krv::defaultMIDIBackendKind();

    auto model = krv::ReceiverModel::create(krv::ModelContext{
        loop,
        workers,
        clock,
        krv::processEnvironment(),
        [midiKind] { return krv::makeMIDIBackend(midiKind); },
        krv::writeStdoutLine,
    });
    signals.watch([&loop] { loop.quit(); });
    loop.post([model] { model->start(); });
    loop.run();

    model->shutdown();
    workers.shutdown();
    model.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = krv::parseCommandLine(arguments);
    if (auto* error = std::get_if<krv::CommandLineError>(&parsed)) {
        std::cerr << "korvane-receiver: " << error->message << "\n" << krv::usageText("korvane-receiver");
        return 2;
    }
    const auto& line = std::get<krv::CommandLine>(parsed);
    if (line.help) {
        std::cout << krv::usageText("korvane-receiver");
        return 0;
    }
    if (line.version) {
        std::cout << "korvane-receiver " << KRV_VERSION << "\n";
        return 0;
    }
    // The tray icon and window are not built yet: the receiver always runs headless for now.
    return runHeadless();
}
