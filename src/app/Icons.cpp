/*
 * Draws the icons with QPainter from coordinates on a 24-unit grid, which drawn() scales to the
 * pixel size asked for. iconOf() repeats a drawing for each size it offers, so small icons are
 * real drawings and not shrunken bitmaps. The sliders take their own way through slidersPixmap(),
 * because they are faded after drawing. QPixmap needs a running GUI application, so none of this
 * may be called before it exists.
 */
#include "app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <array>

namespace krv::icons {

namespace {

// A new QPixmap has undefined content, so it must be filled before anything is painted over it.
QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Draws `paint` on a 24 × 24 grid scaled to `size`.
template <class F>
QPixmap drawn(int size, F paint) {
    QPixmap pixmap = blank(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale along with the shapes: at size 48 a unit is two pixels, so a 2.0 pen draws
    // 4 pixels wide.
    painter.scale(size / 24.0, size / 24.0);
    paint(painter);
    return pixmap;
}

// Calls `paint` once per size, so it must draw the same thing each time and keep no state between
// calls.
template <class F>
QIcon iconOf(F paint) {
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(drawn(size, paint));
    return icon;
}

}  // namespace

QPixmap slidersPixmap(int size, double opacity) {
    // Drawn opaque first and then faded as a whole: fading each stroke would let the overlaps add up.
    const QPixmap opaque = drawn(size, [](QPainter& p) {
        // Light strokes with a dark rim read on both light and dark panels.
        const QColor stroke(240, 240, 240);
        const QColor rim(30, 30, 30, 170);
        const std::array<double, 3> xs{5.0, 12.0, 19.0};
        const std::array<double, 3> knobs{15.0, 7.0, 12.0};
        // The order matters, as later shapes cover earlier ones: the 2.0 stroke over the 4.0 rim
        // leaves one dark unit on either side, and the knob then hides the track behind it.
        for (std::size_t i = 0; i < xs.size(); ++i) {
            p.setPen(QPen(rim, 4.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(xs[i], 3.0), QPointF(xs[i], 21.0));
            p.setPen(QPen(stroke, 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(xs[i], 3.0), QPointF(xs[i], 21.0));
            p.setPen(QPen(rim, 1.2));
            p.setBrush(stroke);
            // The knob is centred on its track: the first one spans x 1.8 to 8.2 and y 13 to 17,
            // around (5, 15).
            p.drawRoundedRect(QRectF(xs[i] - 3.2, knobs[i] - 2.0, 6.4, 4.0), 1.2, 1.2);
        }
    });
    QPixmap faded = blank(size);
    QPainter painter(&faded);
    // The opacity multiplies the alpha already there: at 0.45 the rim's 170 comes out near 76.
    painter.setOpacity(opacity);
    painter.drawPixmap(0, 0, opaque);
    return faded;
}

QIcon slidersIcon(bool connected) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(slidersPixmap(size, connected ? connectedOpacity : waitingOpacity));
    }
    return icon;
}

QIcon reconnectArrows(const QColor& color) {
    return iconOf([color](QPainter& p) {
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
        const QRectF circle(4.5, 4.5, 15.0, 15.0);
        // Two arcs with a gap each, an arrow head at the end of each arc.
        p.drawArc(circle, 20 * 16, 140 * 16);
        // Qt counts in sixteenths of a degree, counter-clockwise from three o'clock. The arcs
        // cover 20 to 160 and 200 to 340 degrees, which leaves 40-degree gaps at the right and
        // left for the arrow heads.
        p.drawArc(circle, 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The right head points up and the left one down, so both run counter-clockwise. Their
        // tips lie on the circle's edges, x = 4.5 + 15 = 19.5 and x = 4.5.
        p.drawPolygon(QPolygonF({QPointF(19.5, 8.0), QPointF(22.5, 13.0), QPointF(16.5, 13.0)}));
        p.drawPolygon(QPolygonF({QPointF(4.5, 16.0), QPointF(1.5, 11.0), QPointF(7.5, 11.0)}));
    });
}

QPixmap warningTriangle(int size) {
    return drawn(size, [](QPainter& p) {
        QPainterPath triangle;
        triangle.moveTo(12.0, 2.5);
        triangle.lineTo(22.5, 21.0);
        triangle.lineTo(1.5, 21.0);
        triangle.closeSubpath();
        // The outline has the fill's colour; its round joins are what soften the corners.
        p.setPen(QPen(QColor(255, 149, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(255, 149, 0));
        p.drawPath(triangle);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12.0, 8.5), QPointF(12.0, 14.0));
        // With a round cap a point becomes a dot as wide as the pen, 2.4 units.
        p.drawPoint(QPointF(12.0, 17.8));
    });
}

QPixmap wifi(int size, const QColor& color) {
    return drawn(size, [color](QPainter& p) {
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
        for (double r : {4.5, 9.0, 13.5}) {
            // Each box is centred on (12, 19), where the dot goes, and the arc runs from 45 to 135
            // degrees, the quarter that faces up.
            p.drawArc(QRectF(12.0 - r, 19.0 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12.0, 19.0), 1.8, 1.8);
    });
}

QIcon playCircle(const QColor& color) {
    return iconOf([color](QPainter& p) {
        QPainterPath shape;
        shape.addEllipse(QPointF(12.0, 12.0), 10.5, 10.5);
        QPainterPath play;
        play.moveTo(9.5, 7.0);
        play.lineTo(17.0, 12.0);
        play.lineTo(9.5, 17.0);
        play.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The triangle is a real hole, so whatever lies behind the icon shows through it.
        p.drawPath(shape.subtracted(play));
    });
}

QIcon chevron(Chevron kind, const QColor& color) {
    return iconOf([kind, color](QPainter& p) {
        p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const bool left = kind == Chevron::left || kind == Chevron::doubleLeft;
        const bool twice = kind == Chevron::doubleLeft || kind == Chevron::doubleRight;
        // Draws one chevron centred on x. At x = 12 a left one has its ends at 14 and its tip at
        // 10; a right one has them the other way round.
        auto one = [&](double x) {
            const double dx = left ? -4.0 : 4.0;
            p.drawPolyline(QPolygonF({QPointF(x - dx / 2, 6.0), QPointF(x + dx / 2, 12.0), QPointF(x - dx / 2, 18.0)}));
        };
        if (twice) {
            one(9.0);
            one(15.0);
        } else {
            one(12.0);
        }
    });
}

}  // namespace krv::icons
