// korvane-receiver: builds the one model, starts it, and runs until Quit, SIGINT or SIGTERM — with its
// tray icon and window when there is a display, otherwise headless on the plain main loop.
#include <cstdio>
#include <iostream>
#include <variant>

#include "Version.h"
#include "app/ClosingSteps.h"
#include "app/CommandLine.h"
#include "app/RunMode.h"
#include "app/SignalWatcher.h"
#include "app/StdoutLines.h"
#include "hui/MIDIBackend.h"
#include "model/Environment.h"
#include "model/ReceiverModel.h"
#include "runtime/Clock.h"
#include "runtime/Language.h"
#include "runtime/MainLoop.h"
#include "runtime/WorkerPool.h"
#include "web/BrowserRemote.h"
#ifdef KRV_HAVE_UI
#include "app/UiModuleLoader.h"
#endif

namespace {

int runHeadless(const std::string& why) {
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
    krv::ShutdownSequence quitting(krv::quitBudget, krv::quitWaitingPart(), krv::writeStdoutLine);
    signals.watch([&loop, &quitting] {
        quitting.begin();
        loop.quit();
    });
    model->appendLog(why);
    std::unique_ptr<krv::BrowserRemote> remote;
    loop.post([model, &remote] {
        model->start();
        remote = std::make_unique<krv::BrowserRemote>(model, krv::processEnvironment());
        remote->applyAtLaunch();
    });
    loop.run();

    krv::ShutdownStep closeRemote{krv::bi("ブラウザリモート", "the browser remote"), [&remote] { remote.reset(); }};
    quitting.run(krv::closingSteps(model, workers, std::move(closeRemote)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Log lines must appear at once even when standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
#ifdef KRV_HAVE_UI
    constexpr krv::UiBuild build = krv::UiBuild::present;
#else
    constexpr krv::UiBuild build = krv::UiBuild::absent;
#endif
    if (krv::chooseRunMode(line, krv::processEnvironment(), build) == krv::RunMode::headless) {
        return runHeadless(krv::headlessLine(line, krv::processEnvironment(), build));
    }
#ifdef KRV_HAVE_UI
    // Qt is loaded only here, so a headless receiver never maps it.
    std::string why;
    if (auto runWithUI = krv::loadUiModule(why)) return runWithUI(&argc, argv);
    std::cerr << "korvane-receiver: cannot load the window (" << why << "); running without it\n";
    return runHeadless(krv::uiModuleMissingLine(why));
#else
    return runHeadless(krv::headlessLine(line, krv::processEnvironment(), build));
#endif
}
