/*
 * Draws a colored dot to the left of two stacked labels, title over detail. StatusItem::set passes
 * the state to the dot and the texts to the labels, and the dot schedules a repaint only when its
 * state changes. The item is the parent of all three, so Qt deletes them with it.
 */
#include "app/StatusItem.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/Palette.h"

namespace krv {

namespace {
constexpr int dotSize = 13;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(dotSize, dotSize); }

void StatusDot::setOk(bool ok) {
    if (ok_ == ok) return;
    ok_ = ok;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = ok_ ? look::green() : QColor(128, 128, 128);
    if (!ok_) fill.setAlphaF(0.5);
    p.setBrush(fill);
    p.setPen(QPen(QColor(0, 0, 0, 26), 1.0));  // black at 0.1
    // The half-unit inset keeps the outline inside the widget: at size 13 the ellipse spans 0.5 to
    // 12.5 and its 1-wide stroke 0 to 13.
    p.drawEllipse(QRectF(0.5, 0.5, dotSize - 1.0, dotSize - 1.0));
}

StatusItem::StatusItem(QWidget* parent)
    : QWidget(parent), dot_(new StatusDot(this)), title_(new QLabel(this)), detail_(new QLabel(this)) {
    dot_->setObjectName("dot");
    title_->setObjectName("title");
    detail_->setObjectName("detail");
    title_->setFont(look::font(look::body, true));
    detail_->setFont(look::font(look::caption));
    look::setTextColor(*detail_, look::secondary());
    // QLabel's default format guesses, so text resembling markup would otherwise render as rich
    // text.
    title_->setTextFormat(Qt::PlainText);
    detail_->setTextFormat(Qt::PlainText);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addLayout(texts);
}

void StatusItem::set(bool ok, const std::string& title, const std::string& detail) {
    dot_->setOk(ok);
    title_->setText(QString::fromStdString(title));
    detail_->setText(QString::fromStdString(detail));
}

}  // namespace krv
