/*
 * Builds the row's widgets once and from then on mirrors the remote's state in them. A click
 * travels through the toggled connections to the remote, and refresh() carries the remote's state
 * back to the widgets. The constructor ends with a refresh(), so the panel starts with the true
 * state. The remote is held by reference and must outlive the panel.
 */
#include "app/BrowserRemotePanel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/QrCodeImage.h"
#include "app/UiTexts.h"
#include "web/BrowserRemote.h"

namespace krv {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
// Pixels per module: the code of an address with its pairing token comes out near 170 px.
constexpr int qrScale = 4;
}  // namespace

BrowserRemotePanel::BrowserRemotePanel(BrowserRemote& remote, QWidget* parent) : QWidget(parent), remote_(remote) {
    setObjectName("browserRemote");
    // The switch and the address across the window; under them the code, with the hint and the
    // keep choice beside it, so it all fits the window's least width.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    enabled_ = new QCheckBox(q(ui::browserRemote()), this);
    enabled_->setObjectName("browserRemoteEnabled");
    address_ = new QLabel(this);
    address_->setObjectName("browserRemoteAddress");
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address_->setWordWrap(true);
    address_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    code_ = new QLabel(this);
    code_->setObjectName("browserRemoteCode");
    hint_ = new QLabel(q(ui::browserRemoteHint()), this);
    hint_->setWordWrap(true);
    keep_ = new QCheckBox(q(ui::browserRemoteKeepAddress()), this);
    keep_->setObjectName("browserRemoteKeep");
    auto* beside = new QVBoxLayout;
    beside->setSpacing(8);
    beside->addWidget(hint_);
    beside->addWidget(keep_);
    // The stretch takes the spare height, so the hint and the keep choice stay at the top beside
    // the code.
    beside->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(code_, 0, Qt::AlignTop);
    row->addLayout(beside, 1);
    stack->addWidget(enabled_);
    stack->addWidget(address_);
    stack->addLayout(row);
    // toggled also fires when code changes the box, which is why refresh() has to block it.
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { remote_.setEnabled(on); });
    connect(keep_, &QCheckBox::toggled, this, [this](bool keep) { remote_.setKeepToken(keep); });
    refresh();
}

void BrowserRemotePanel::refresh() {
    const bool on = remote_.enabled();
    {
        // Without the blocker, setChecked would emit toggled and send the state just read back to
        // the remote as if the user had clicked. It ends with its block, so later clicks get
        // through.
        QSignalBlocker quiet(enabled_);
        enabled_->setChecked(on);
    }
    {
        QSignalBlocker quiet(keep_);
        keep_->setChecked(remote_.keepsToken());
    }
    keep_->setVisible(on);
    hint_->setVisible(on);
    address_->setVisible(on);
    code_->setVisible(on);
    const std::string address = remote_.address();
    // The code is drawn again only when the address changes, so frequent calls stay cheap.
    // shownAddress_ starts empty, so a first empty address returns here and leaves both labels
    // blank as created.
    if (address == shownAddress_) return;
    shownAddress_ = address;
    address_->setText(q(address));
    const QImage image = address.empty() ? QImage() : qrCodeImage(address, qrScale);
    code_->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    // Only a real image sets the size; an empty address clears the picture and leaves the label's
    // last size.
    if (!image.isNull()) code_->setFixedSize(image.size());
}

}  // namespace krv
