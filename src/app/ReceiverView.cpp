/*
 * Builds the window's rows once in the constructor, then copies the model's fields into them on
 * every refresh; clicks leave through the stored action callbacks. Only the strip columns are
 * recreated later, when the number of strips changes. The build methods set the pointers that
 * refresh uses, so all of them must run before the first refresh, which ends the constructor. The
 * log compares new lines with the ones it last showed and edits only the difference. Size changes
 * go through fitContent, which enlarges the window where needed and does not shrink it.
 */
#include "app/ReceiverView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "app/Icons.h"
#include "app/Palette.h"
#include "app/StatusItem.h"
#include "app/StripColumn.h"
#include "app/UiTexts.h"
#include "model/ReceiverModel.h"

namespace krv {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor c = look::primary();
    c.setAlphaF(0.15);
    // A plain HLine frame is drawn in the WindowText colour, so the palette is enough to tint it.
    // The colour is taken at creation and does not follow a later theme change.
    palette.setColor(QPalette::WindowText, c);
    line->setPalette(palette);
    return line;
}

QLabel* label(QWidget* parent, const std::string& text, const QFont& font, const char* name) {
    auto* l = new QLabel(q(text), parent);
    l->setObjectName(name);
    l->setFont(font);
    // Without this QLabel guesses the format, and text that happens to look like HTML would be
    // rendered as markup instead of shown literally.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The bank row, left to right: its symbol, the HUI port it presses.
struct BankButton {
    icons::Chevron symbol;
    int port;
};
// Screen order is not port order: the second button, a single left chevron, is named bankPort0 and
// calls bankMove(0), while the first calls bankMove(1).
constexpr std::array<BankButton, 4> bankButtons{{
    {icons::Chevron::doubleLeft, 1},
    {icons::Chevron::left, 0},
    {icons::Chevron::right, 2},
    {icons::Chevron::doubleRight, 3},
}};

}  // namespace

ReceiverView::ReceiverView(std::shared_ptr<ReceiverModel> model, ReceiverActions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), actions_(std::move(actions)) {
    setObjectName("main");
    setWindowTitle(q(ui::windowTitle()));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);
    stack->addWidget(label(this, ui::windowTitle(), look::font(look::headline, true), "title"));
    stack->addWidget(buildStatusRow());
    stack->addWidget(buildGuidance());
    stack->addWidget(buildAddressLine());
    stack->addWidget(divider(this));
    stack->addWidget(buildMixerRow());
    stack->addWidget(buildBankRow());
    stack->addWidget(divider(this));
    stack->addWidget(label(this, ui::activityHeading(), look::font(look::subheadline, true), "activityHeading"));
    stack->addWidget(buildLog());
    // Takes up spare height, so the rows stay together at the top when the window is taller than
    // they need.
    stack->addStretch(1);
    refresh();
}

QWidget* ReceiverView::buildStatusRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(28);
    proTools_ = new StatusItem(row);
    proTools_->setObjectName("proToolsStatus");
    phone_ = new StatusItem(row);
    phone_->setObjectName("phoneStatus");
    reconnect_ = new QPushButton(icons::reconnectArrows(look::primary()), q(ui::reconnectToPT()), row);
    reconnect_->setObjectName("reconnectButton");
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a view built with some actions left out simply
        // ignores those clicks.
        if (actions_.reconnectToPT) actions_.reconnectToPT();
    });
    layout->addWidget(proTools_, 0, Qt::AlignVCenter);
    layout->addWidget(phone_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(reconnect_, 0, Qt::AlignVCenter);
    return row;
}

QWidget* ReceiverView::buildGuidance() {
    guidance_ = new QFrame(this);
    guidance_->setObjectName("guidanceBox");
    // The selector names the box because QLabel is itself a QFrame: a bare QFrame rule would also
    // paint this background behind the symbol and the text.
    guidance_->setStyleSheet("QFrame#guidanceBox { background: rgba(255, 149, 0, 31); border-radius: 6px; }");
    auto* layout = new QHBoxLayout(guidance_);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    auto* symbol = new QLabel(guidance_);
    symbol->setPixmap(icons::warningTriangle(look::caption + 3));
    guidanceText_ = label(guidance_, "", look::font(look::caption), "guidanceText");
    // The text marks the menu path in bold.
    guidanceText_->setTextFormat(Qt::RichText);
    // Wrapping makes the needed height depend on the width, which is why fitContent also asks the
    // layout for its height at a given width.
    guidanceText_->setWordWrap(true);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(guidanceText_, 1, Qt::AlignTop);
    return guidance_;
}

QWidget* ReceiverView::buildAddressLine() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(icons::wifi(look::body + 1, look::secondary()));
    auto* caption = label(row, ui::addressLabel(), look::font(look::body), "addressLabel");
    look::setTextColor(*caption, look::secondary());
    address_ = label(row, "", look::monospace(look::body), "addressText");
    look::setTextColor(*address_, look::secondary());
    // The user copies this into the phone.
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addStretch(1);
    layout->addWidget(symbol);
    layout->addWidget(caption);
    layout->addWidget(address_);
    layout->addStretch(1);
    return row;
}

QWidget* ReceiverView::buildMixerRow() {
    auto* row = new QWidget(this);
    row->setObjectName("mixerRow");
    columnsLayout_ = new QHBoxLayout(row);
    columnsLayout_->setContentsMargins(0, 0, 0, 0);
    columnsLayout_->setSpacing(6);
    columnsLayout_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    auto* test = new QToolButton(row);
    test->setObjectName("testButton");
    test->setIcon(icons::playCircle(look::accent()));
    test->setIconSize(QSize(20, 20));
    test->setToolTip(q(ui::testTooltip()));
    connect(test, &QToolButton::clicked, this, [this] {
        if (actions_.runDemo) actions_.runDemo();
    });
    // The button and the stretch stay last in this layout, as rebuildColumns inserts strip s at
    // index s, in front of them.
    columnsLayout_->addWidget(test, 0, Qt::AlignBottom);
    columnsLayout_->addStretch(1);
    return row;
}

QWidget* ReceiverView::buildBankRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addStretch(1);
    auto* caption = label(row, ui::bankLabel(), look::font(look::caption), "bankLabel");
    look::setTextColor(*caption, look::secondary());
    layout->addWidget(caption);
    for (const BankButton& button : bankButtons) {
        auto* b = new QToolButton(row);
        b->setObjectName(QString("bankPort%1").arg(button.port));
        b->setIcon(icons::chevron(button.symbol, look::primary()));
        b->setToolTip(q(ui::bankTooltip(button.port)));
        // The port is captured by value because the loop variable is gone by the time a click
        // arrives.
        connect(b, &QToolButton::clicked, this, [this, port = button.port] {
            if (actions_.bankMove) actions_.bankMove(port);
        });
        layout->addWidget(b);
    }
    layout->addStretch(1);
    return row;
}

QWidget* ReceiverView::buildLog() {
    log_ = new QListWidget(this);
    log_->setObjectName("logList");
    log_->setFixedHeight(110);
    log_->setFont(look::monospace(10));
    log_->setSelectionMode(QAbstractItemView::NoSelection);
    log_->setFocusPolicy(Qt::NoFocus);
    log_->setWordWrap(true);
    log_->setSpacing(1);  // one point above and below each line: two between lines
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    log_->setStyleSheet("QListWidget#logList { background: rgba(0, 0, 0, 10); border: none; border-radius: 6px; "
                        "padding: 5px; }");
    QPalette palette = log_->palette();
    palette.setColor(QPalette::Text, look::secondary());
    log_->setPalette(palette);
    return log_;
}

// Deleting a widget also removes it from its layout, so after the first loop the test button is
// back at index 0. The new strips then take indexes 0 to count - 1 and push it to the right. The
// old pointers are cleared at once, since they dangle after the delete.
void ReceiverView::rebuildColumns(int count) {
    for (StripColumn* column : columns_) delete column;
    columns_.clear();
    for (int s = 0; s < count; ++s) {
        auto* column = new StripColumn(s, columnsLayout_->parentWidget());
        column->setObjectName(QString("strip%1").arg(s));
        columnsLayout_->insertWidget(s, column, 0, Qt::AlignBottom);
        // In a window already on screen a new child would only show on the next turn, and hidden
        // children do not count towards the window's minimum size.
        column->show();
        columns_.push_back(column);
    }
}

void ReceiverView::refresh() {
    const ReceiverModel& m = *model_;
    proTools_->set(m.huiConnected, ui::proToolsTitle(), ui::proToolsDetail(m.huiConnected, m.pingCount));
    phone_->set(m.iosConnected, ui::phoneTitle(), ui::phoneDetail(m.iosConnected, m.iosClientDesc));
    // Offered only where a backend can reach Pro Tools' windows; otherwise the tooltip says why.
    const ui::WindowAccess access = ui::windowAccessOf(*m.accessibility);
    reconnect_->setEnabled(access != ui::WindowAccess::none && !m.huiConnected);
    reconnect_->setToolTip(q(ui::reconnectTooltip(access)));
    guidance_->setVisible(!m.huiConnected);
    guidanceText_->setText(q(ui::boldMarkupToHtml(ui::guidance(access))));
    address_->setText(q(ui::addressText(m.localIP, m.port)));

    // A negative winW gives no strips and one above stripCount gives stripCount. Columns are
    // rebuilt only when this number changes; otherwise the existing ones just receive new values.
    const int width = std::clamp(m.winW, 0, stripCount);
    if (static_cast<int>(columns_.size()) != width) {
        rebuildColumns(width);
        // The window never gets smaller than its content, nor than 400 × 400. The layouts cache
        // their items' sizes until the next event-loop turn: drop the caches before asking.
        columnsLayout_->parentWidget()->updateGeometry();
        layout()->invalidate();
        setMinimumSize(layout()->totalMinimumSize().expandedTo(QSize(minimumSide, minimumSide)));
    }
    for (int s = 0; s < width; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // The model's lists may be shorter than the strip row: with 8 strips and 5 names, strips 5
        // to 7 get an empty name, and a missing fader value reads as 0.0.
        columns_[i]->set(i < m.trackNames.size() ? m.trackNames[i] : std::string(),
                         i < m.faders.size() ? m.faders[i] : 0.0);
    }
    updateLog(m.logLines);
}

// Changes the list in place, so a view the user scrolled keeps its place until the count changes.
void ReceiverView::updateLog(const std::vector<std::string>& lines) {
    if (lines == shownLog_) return;
    const std::size_t previousCount = shownLog_.size();
    // The usual change: some oldest lines dropped, some newest appended.
    std::size_t dropped = 0;
    // Finds the smallest number of old lines to drop so that the rest begins the new list. From a,
    // b, c to b, c, d, dropping 0 fails and dropping 1 matches b, c. With no overlap everything is
    // dropped and the list is refilled. The min keeps the end iterator inside lines when the new
    // list is shorter; the unequal lengths then compare as different.
    while (dropped < shownLog_.size() &&
           !std::equal(shownLog_.begin() + static_cast<std::ptrdiff_t>(dropped), shownLog_.end(), lines.begin(),
                       lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), shownLog_.size() - dropped)))) {
        ++dropped;
    }
    // takeItem hands the item over to the caller, so it must be deleted here. The index stays 0
    // because the remaining rows move up each time.
    for (std::size_t i = 0; i < dropped; ++i) delete log_->takeItem(0);
    // Starts after the rows that were kept: 3 shown less 1 dropped leaves 2, so appending begins
    // at lines[2].
    for (std::size_t i = shownLog_.size() - dropped; i < lines.size(); ++i) log_->addItem(q(lines[i]));
    shownLog_ = lines;
    // Growing from 3 to 4 lines scrolls to the newest one, while replacing one line by another
    // leaves the position alone. An emptied list has no last item to scroll to.
    if (lines.size() != previousCount && !lines.empty()) {
        log_->scrollToItem(log_->item(log_->count() - 1), QAbstractItemView::PositionAtBottom);
    }
}

void ReceiverView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event also arrives when the window system restores a minimised window, so whatever is
    // connected to shown must tolerate repeats.
    Q_EMIT shown();
}

void ReceiverView::addPanel(QWidget* panel) {
    // The cast holds because the constructor installs a QVBoxLayout on this widget.
    auto* stack = static_cast<QBoxLayout*>(layout());
    // The stack contains the row, not the label inside it, hence the parent widget. Each panel
    // goes directly under that row, so a second one would appear above the first.
    const int below = address_ ? stack->indexOf(address_->parentWidget()) + 1 : stack->count();
    stack->insertWidget(below, panel);
    fitContent();
}

void ReceiverView::fitContent() {
    // Rows shown or hidden a moment ago have only posted their new size: take it in first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Drops cached sizes and lays the rows out again, so that the minimum read next reflects their
    // present state.
    layout()->invalidate();
    layout()->activate();
    QSize least = layout()->totalMinimumSize().expandedTo(QSize(minimumSide, minimumSide));
    // Wrapped texts need more height than the least size says at this width.
    if (layout()->hasHeightForWidth()) {
        // Measures at the width the window will end up with. If it is 420 wide, the least size is
        // 400 × 400 and the rows need 450 at that width, the least size becomes 400 × 450.
        least.setHeight(std::max(least.height(), layout()->totalHeightForWidth(std::max(width(), least.width()))));
    }
    setMinimumSize(least);
    // expandedTo takes the larger value in each direction: a 600 × 380 window with a least size of
    // 400 × 450 becomes 600 × 450 and keeps its extra width.
    if (height() < least.height() || width() < least.width()) resize(size().expandedTo(least));
}

}  // namespace krv
