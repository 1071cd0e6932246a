#include "app/UiMain.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <atomic>
#include <memory>

#include "app/ClosingSteps.h"
#include "app/LoginItem.h"
#include "app/QtMainLoopDriver.h"
#include "app/ReceiverApp.h"
#include "app/ReceiverActions.h"
#include "app/SignalWatcher.h"
#include "app/StdoutLines.h"
#include "app/UiTexts.h"
#include "web/BrowserRemote.h"
#include "hui/MIDIBackend.h"
#include "model/Environment.h"
#include "model/ReceiverModel.h"
#include "runtime/Clock.h"
#include "runtime/MainLoop.h"
#include "runtime/WorkerPool.h"

namespace krv {

int runWithUI(int& argc, char** argv) {
    SignalWatcher signals;  // first: every later thread, Qt's included, inherits the blocked signals
    // Set before the watcher's own wake-up at destruction, which must not reach a finished loop.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    MainLoop loop;
    WorkerPool workers;
    SystemClock clock;
    const MIDIBackendKind midiKind = defaultMIDIBackendKind();

    QApplication app(argc, argv);
    QApplication::setApplicationName("korvane-receiver");
    QApplication::setApplicationDisplayName("Korvane Receiver");
    QApplication::setDesktopFileName("korvane-receiver");
    // Closing the window leaves the receiver running in the tray; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QtMainLoopDriver driver(loop);

    const EnvironmentLookup environment = processEnvironment();
    auto model = ReceiverModel::create(ModelContext{
        loop,
        workers,
        clock,
        environment,
        [midiKind] { return makeMIDIBackend(midiKind); },
        writeStdoutLine,
    });
    ShutdownSequence quitting(quitBudget, quitWaitingPart(), writeStdoutLine);
    signals.watch([finished, &loop, &quitting] {
        if (finished->load()) return;
        quitting.begin();
        loop.post([] { QCoreApplication::quit(); });
    });

    LoginItem loginItem(LoginItem::defaultEntryFile(environment),
                        QCoreApplication::applicationFilePath().toStdString(), writeStdoutLine);
    {
        const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
        // The window stands in for the icon; the user should know why it opened.
        if (!tray) model->appendLog(ui::noTrayLine());
        // Outlives the shell, which shows it; stopped before the model goes.
        BrowserRemote remote(model, environment);
        ReceiverApp shell(model, modelActions(model), loginItem,
                          tray ? TrayAvailability::available : TrayAvailability::unavailable);
        shell.attachBrowserRemote(remote);
        shell.launch();
        QApplication::exec();
        finished->store(true);
    }
    loop.quit();
    quitting.run(closingSteps(model, workers));
    return 0;
}

}  // namespace krv
