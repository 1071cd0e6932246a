// The window's browser remote row: the on/off switch, the page address with its QR code, and the
// choice to keep the address across restarts.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace krv {

class BrowserRemote;

class BrowserRemotePanel final : public QWidget {
    Q_OBJECT
public:
    BrowserRemotePanel(BrowserRemote& remote, QWidget* parent = nullptr);
    // Shows what the remote is doing now. GUI thread.
    void refresh();

private:
    BrowserRemote& remote_;
    QCheckBox* enabled_;
    QCheckBox* keep_;
    QLabel* address_;
    QLabel* hint_;
    QLabel* code_;
    std::string shownAddress_;
};

}  // namespace krv
