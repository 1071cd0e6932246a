/*
 * Gives the tests one process-wide QApplication and two ways to run its event loop: until a
 * condition holds, or for a fixed few turns.
 */
#include "app/QtTestSupport.h"

#include <QApplication>

#include <cstdlib>
#include <thread>

namespace krv::test {

void ensureQtApp() {
    if (QApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication holds references to argc and argv for its whole life, so they need static
    // storage.
    static int argc = 1;
    static char name[] = "app_ui_tests";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends: widgets of every test need it.
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace krv::test
