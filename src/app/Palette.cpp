/*
 * Reads the application's palette and the system fonts on each call, so results follow the
 * desktop's look at that moment, while a colour or font already given to a widget stays as it was.
 */
#include "app/Palette.h"

#include <QApplication>
#include <QFontDatabase>

namespace krv::look {

QColor primary() { return QApplication::palette().color(QPalette::WindowText); }

QColor secondary() {
    QColor c = primary();
    c.setAlphaF(0.5);
    return c;
}

QFont font(int pixelSize, bool bold) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFont monospace(int pixelSize) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixelSize);
    return f;
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    // QLabel paints plain text with WindowText; Text is the role that views and editors use.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

}  // namespace krv::look
