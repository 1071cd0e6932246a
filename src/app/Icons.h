// Our own drawn stand-ins for the system symbols the menu and the window use.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace krv::icons {

// The tray icon's opacity: full while Pro Tools drives the surfaces, dimmed otherwise.
inline constexpr double connectedOpacity = 1.0;
inline constexpr double waitingOpacity = 0.45;

// Three vertical sliders with their knobs at different heights ("slider.vertical.3").
QPixmap slidersPixmap(int size, double opacity);
QIcon slidersIcon(bool connected);

QIcon reconnectArrows(const QColor& color);   // two arrows chasing round a circle
QPixmap warningTriangle(int size);            // orange, filled, with an exclamation mark
QPixmap wifi(int size, const QColor& color);  // three arcs over a dot
QIcon playCircle(const QColor& color);        // filled circle with a play triangle cut out

enum class Chevron { left, doubleLeft, right, doubleRight };
QIcon chevron(Chevron kind, const QColor& color);

}  // namespace krv::icons
