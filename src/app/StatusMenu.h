// The tray icon's menu: connection status, Show Window, Reconnect to PT, Launch at Login, Quit.
#pragma once

#include <QMenu>

#include <functional>
#include <memory>

class QAction;

namespace krv {

class LoginItem;
class ReceiverModel;

struct StatusMenuActions {
    std::function<void()> showWindow;
    std::function<void()> reconnectToPT;
    std::function<void()> quit;
};

class StatusMenu final : public QMenu {
    Q_OBJECT
public:
    StatusMenu(std::shared_ptr<ReceiverModel> model, LoginItem& loginItem, StatusMenuActions actions,
               QWidget* parent = nullptr);

    // Rebuilds the status texts and the enable rule from the model. GUI thread.
    void refresh();
    // Reads the launch-at-login state back from the desktop's autostart folder.
    void refreshLogin();
    // Puts a toggle of the shell's (the browser remote's) just above Launch at Login.
    void insertToggle(QAction* toggle) { insertAction(login_, toggle); }

private:
    void toggleLogin(bool on);

    std::shared_ptr<ReceiverModel> model_;
    LoginItem& loginItem_;
    StatusMenuActions actions_;
    QAction* proTools_;
    QAction* phone_;
    QAction* reconnect_;
    QAction* login_;
};

}  // namespace krv
