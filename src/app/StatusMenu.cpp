#include "app/StatusMenu.h"

#include <QAction>
#include <QSignalBlocker>

#include "app/LoginItem.h"
#include "app/UiTexts.h"
#include "model/ReceiverModel.h"

namespace krv {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }

// A menu reads "&" as a mnemonic mark; a phone's description is shown as it is.
QString literal(const std::string& text) { return q(text).replace('&', "&&"); }

void call(const std::function<void()>& fn) {
    if (fn) fn();
}
}  // namespace

StatusMenu::StatusMenu(std::shared_ptr<ReceiverModel> model, LoginItem& loginItem, StatusMenuActions actions,
                       QWidget* parent)
    : QMenu(parent), model_(std::move(model)), loginItem_(loginItem), actions_(std::move(actions)) {
    // A disabled "Reconnect to PT" says why in its tooltip.
    setToolTipsVisible(true);
    // The status lines are text, not commands.
    proTools_ = addAction(QString());
    proTools_->setEnabled(false);
    phone_ = addAction(QString());
    phone_->setEnabled(false);
    addSeparator();
    addAction(q(ui::showWindow()), this, [this] { call(actions_.showWindow); });
    reconnect_ = addAction(q(ui::reconnectToPT()), this, [this] { call(actions_.reconnectToPT); });
    addSeparator();
    login_ = addAction(q(ui::launchAtLogin()));
    login_->setCheckable(true);
    connect(login_, &QAction::toggled, this, &StatusMenu::toggleLogin);
    addSeparator();
    addAction(q(ui::quit()), this, [this] { call(actions_.quit); });

    // The entry may change behind our back (another session, the user's file manager).
    connect(this, &QMenu::aboutToShow, this, &StatusMenu::refreshLogin);
    refresh();
    refreshLogin();
}

void StatusMenu::refresh() {
    const ReceiverModel& m = *model_;
    proTools_->setText(q(ui::menuProToolsLine(m.huiConnected, m.pingCount)));
    phone_->setText(literal(ui::menuPhoneLine(m.iosConnected, m.iosClientDesc)));
    const ui::WindowAccess access = ui::windowAccessOf(*m.accessibility);
    reconnect_->setEnabled(access != ui::WindowAccess::none && !m.huiConnected);
    reconnect_->setToolTip(q(ui::reconnectTooltip(access)));
}

void StatusMenu::refreshLogin() {
    const QSignalBlocker quiet(login_);
    login_->setChecked(loginItem_.enabled());
}

void StatusMenu::toggleLogin(bool on) {
    const bool actual = loginItem_.set(on);
    // Shows what the desktop will really do, not what was asked for.
    const QSignalBlocker quiet(login_);
    login_->setChecked(actual);
}

}  // namespace krv
