/*
 * Shows a mixer strip as a name, a vertical level bar and a channel number. StripColumn::set sends
 * the level to the bar on each call but touches the name label only when the name differs from the
 * last one shown. The bar keeps its value within 0 to 1, so painting needs no range checks of its
 * own.
 */
#include "app/StripColumn.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/Palette.h"
#include "app/UiTexts.h"

namespace krv {

FaderBar::FaderBar(QWidget* parent) : QWidget(parent) { setFixedSize(width, height); }

void FaderBar::setValue(double value) {
    // NaN and out-of-range reports draw as the nearest end, never as a bar outside its track.
    const double clamped = value > 0.0 ? std::min(value, 1.0) : 0.0;
    if (clamped == value_) return;
    value_ = clamped;
    update();
}

// At height 60, a value of 0.5 gives 30, while 0.01 would give 0.6 and is raised to 2.
double FaderBar::fillHeight() const { return std::max(height * value_, minimumFill); }

void FaderBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor track = look::secondary();
    track.setAlphaF(0.18);
    const double radius = width / 2.0;
    p.setBrush(track);
    p.drawRoundedRect(QRectF(0, 0, width, height), radius, radius);
    const double fill = fillHeight();
    // The corner radius may not exceed half the fill's height: a full bar uses 2.5, the minimum
    // fill of 2 uses 1.
    const double r = std::min(radius, fill / 2.0);
    p.setBrush(look::accent());
    // Qt's y axis points down, so the bar starts at height - fill to grow from the bottom.
    p.drawRoundedRect(QRectF(0, height - fill, width, fill), r, r);
}

StripColumn::StripColumn(int strip, QWidget* parent)
    : QWidget(parent), name_(new QLabel(this)), bar_(new FaderBar(this)), number_(new QLabel(this)) {
    name_->setObjectName("name");
    bar_->setObjectName("bar");
    number_->setObjectName("number");
    name_->setFont(look::monospace(9));
    name_->setTextFormat(Qt::PlainText);
    name_->setWordWrap(false);
    name_->setAlignment(Qt::AlignHCenter);
    // Room for a four-character name, so every column has the same width and no name is cut.
    name_->setFixedWidth(QFontMetrics(name_->font()).horizontalAdvance("WWWW") + 2);
    number_->setFont(look::font(9));
    look::setTextColor(*number_, look::secondary());
    // Strips count from 0 and labels from 1; widening before the addition keeps the largest int
    // from overflowing.
    number_->setText(QString::number(static_cast<long long>(strip) + 1));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(name_, 0, Qt::AlignHCenter);
    column->addWidget(bar_, 0, Qt::AlignHCenter);
    column->addWidget(number_, 0, Qt::AlignHCenter);
}

void StripColumn::set(const std::string& name, double fader) {
    bar_->setValue(fader);
    // Faders change many times a second; the name rarely does.
    if (shownName_ && *shownName_ == name) return;
    // The raw name is kept, not the placeholder. Being unset at first, it lets even an empty first
    // name through the check above, so the placeholder gets drawn.
    shownName_ = name;
    name_->setText(QString::fromStdString(ui::stripName(name)));
    look::setTextColor(*name_, name.empty() ? look::secondary() : look::primary());
}

}  // namespace krv
