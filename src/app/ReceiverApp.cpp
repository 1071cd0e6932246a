#include "app/ReceiverApp.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/BrowserRemotePanel.h"
#include "app/Icons.h"
#include "app/PublishedChanges.h"
#include "app/ReceiverView.h"
#include "app/StatusMenu.h"
#include "app/UiTexts.h"
#include "model/ReceiverModel.h"
#include "web/BrowserRemote.h"

namespace krv {

ReceiverApp::ReceiverApp(std::shared_ptr<ReceiverModel> model, ReceiverActions actions, LoginItem& loginItem,
                         TrayAvailability tray, QObject* parent)
    : QObject(parent), model_(std::move(model)), changes_(std::make_unique<PublishedChanges>(model_)) {
    auto reconnect = actions.reconnectToPT;
    window_ = std::make_unique<ReceiverView>(model_, std::move(actions));
    connect(window_.get(), &ReceiverView::shown, this, &ReceiverApp::startReceiver);

    menu_ = std::make_unique<StatusMenu>(model_, loginItem,
                                         StatusMenuActions{[this] { showWindow(); }, reconnect,
                                                           [] { QCoreApplication::quit(); }});
    if (tray == TrayAvailability::available) {
        tray_ = std::make_unique<QSystemTrayIcon>(icons::slidersIcon(false));
        tray_->setToolTip(QString::fromStdString(ui::windowTitle()));
        tray_->setContextMenu(menu_.get());
        // A plain click opens the same menu, as a menu-bar item does.
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
        });
    }
    connect(changes_.get(), &PublishedChanges::changed, this, &ReceiverApp::refresh);
}

ReceiverApp::~ReceiverApp() {
    if (remote_) remote_->onChanged = nullptr;
    // The menu belongs to the tray icon while it is shown: the icon goes first.
    tray_.reset();
}

void ReceiverApp::launch() {
    if (tray_) {
        tray_->show();
        startReceiver();
    } else {
        showWindow();
    }
}

void ReceiverApp::showWindow() {
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// The model's own started flag makes every call after the first do nothing.
void ReceiverApp::startReceiver() {
    model_->start();
    // The remote needs the phone link, which exists once the receiver has started.
    if (remote_ && !remoteApplied_) {
        remoteApplied_ = true;
        remote_->applyAtLaunch();
    }
}

void ReceiverApp::attachBrowserRemote(BrowserRemote& remote) {
    remote_ = &remote;
    remoteItem_ = new QAction(QString::fromStdString(ui::browserRemote()), menu_.get());
    remoteItem_->setCheckable(true);
    connect(remoteItem_, &QAction::triggered, this, [this](bool on) { remote_->setEnabled(on); });
    menu_->insertToggle(remoteItem_);
    remotePanel_ = new BrowserRemotePanel(remote);
    window_->addPanel(remotePanel_);
    remote.onChanged = [this] { refreshRemote(); };
    refreshRemote();
}

void ReceiverApp::refreshRemote() {
    if (!remote_) return;
    {
        QSignalBlocker quiet(remoteItem_);
        remoteItem_->setChecked(remote_->enabled());
    }
    remotePanel_->refresh();
    // The rows it showed or hid settle their sizes on the next turn of the event loop.
    QTimer::singleShot(0, window_.get(), [window = window_.get()] { window->fitContent(); });
}

void ReceiverApp::refresh() {
    window_->refresh();
    menu_->refresh();
    if (tray_ && trayShowsConnected_ != model_->huiConnected) {
        trayShowsConnected_ = model_->huiConnected;
        tray_->setIcon(icons::slidersIcon(trayShowsConnected_));
    }
}

}  // namespace krv
