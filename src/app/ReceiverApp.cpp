#include "app/ReceiverApp.h"

#include <QCoreApplication>
#include <QCursor>
#include <QSystemTrayIcon>

#include "app/Icons.h"
#include "app/PublishedChanges.h"
#include "app/ReceiverView.h"
#include "app/StatusMenu.h"
#include "app/UiTexts.h"
#include "model/ReceiverModel.h"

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
void ReceiverApp::startReceiver() { model_->start(); }

void ReceiverApp::refresh() {
    window_->refresh();
    menu_->refresh();
    if (tray_ && trayShowsConnected_ != model_->huiConnected) {
        trayShowsConnected_ = model_->huiConnected;
        tray_->setIcon(icons::slidersIcon(trayShowsConnected_));
    }
}

}  // namespace krv
