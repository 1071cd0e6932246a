// The few colours and font sizes the window shares, close to the desktop look they stand for.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace krv::look {

inline QColor accent() { return QColor(0, 122, 255); }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor orange() { return QColor(255, 149, 0); }

// The application's text colour, and the same at half strength for labels that matter less.
QColor primary();
QColor secondary();

// Sizes are pixels, one per point of the original design.
QFont font(int pixelSize, bool bold = false);
QFont monospace(int pixelSize);

inline constexpr int body = 13;
inline constexpr int headline = 13;
inline constexpr int subheadline = 11;
inline constexpr int caption = 10;

// Sets the colour a label draws its text in.
void setTextColor(QWidget& widget, const QColor& color);

}  // namespace krv::look
