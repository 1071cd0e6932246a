// The application shell: the one model, the tray icon with its status menu, and the main window.
#pragma once

#include <QObject>

#include <memory>

#include "app/ReceiverActions.h"

class QAction;
class QSystemTrayIcon;

namespace krv {

class BrowserRemote;
class BrowserRemotePanel;
class LoginItem;
class PublishedChanges;
class ReceiverModel;
class ReceiverView;
class StatusMenu;

enum class TrayAvailability { available, unavailable };

class ReceiverApp final : public QObject {
    Q_OBJECT
public:
    ReceiverApp(std::shared_ptr<ReceiverModel> model, ReceiverActions actions, LoginItem& loginItem,
                TrayAvailability tray, QObject* parent = nullptr);
    ~ReceiverApp() override;
    ReceiverApp(const ReceiverApp&) = delete;
    ReceiverApp& operator=(const ReceiverApp&) = delete;

    // Shows the tray icon, which starts the receiver; without a tray the window opens instead,
    // so the receiver is never left running with nothing on screen.
    void launch();
    // "Show Window": opens (or raises) the window; its first showing starts the receiver too.
    void showWindow();
    // Adds the browser remote's item to the menu and its row to the window; before launch. It is
    // turned on as remembered once the receiver has started.
    void attachBrowserRemote(BrowserRemote& remote);

    ReceiverView& window() { return *window_; }
    StatusMenu& menu() { return *menu_; }
    QSystemTrayIcon* trayIcon() { return tray_.get(); }

private:
    void startReceiver();
    void refresh();
    void refreshRemote();

    std::shared_ptr<ReceiverModel> model_;
    std::unique_ptr<PublishedChanges> changes_;
    std::unique_ptr<ReceiverView> window_;
    std::unique_ptr<StatusMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    BrowserRemote* remote_ = nullptr;
    bool remoteApplied_ = false;
    QAction* remoteItem_ = nullptr;
    BrowserRemotePanel* remotePanel_ = nullptr;
    bool trayShowsConnected_ = false;
};

}  // namespace krv
