#include "DesktopRun.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "DesktopWindows.h"
#include "Simulator.h"

namespace krv::ptsim {

int runWithDesktopWindows(int& argc, char** argv, Simulator& sim, const std::atomic<bool>& stop) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        std::fprintf(stderr, "korvane-ptsim: --windows needs a display (DISPLAY or WAYLAND_DISPLAY)\n");
        return 1;
    }
    // The windows exist to be read over the accessibility bus, even where the desktop has not asked
    // applications to expose themselves.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    DesktopWindows::installAccessibleRoles();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Pro Tools");
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopWindows windows(sim.windows()->tree(), ProToolsWindowsBuilder::defaultProcessID);

    std::atomic<bool> loopEnded{false};
    std::thread loop([&] {
        sim.run(stop);
        loopEnded = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (loopEnded || stop) QApplication::quit();
    });
    watch.start(50);
    QApplication::exec();
    // Whatever ended Qt's loop ends the simulator's too.
    sim.quit();
    loop.join();
    return 0;
}

}  // namespace krv::ptsim
