// The main window: connection status, the phone's address, the strips, bank buttons, test sweep, log.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/ReceiverActions.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;

namespace krv {

class ReceiverModel;
class StatusItem;
class StripColumn;

class ReceiverView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumSide = 400;

    ReceiverView(std::shared_ptr<ReceiverModel> model, ReceiverActions actions, QWidget* parent = nullptr);

    // Reads the model's published fields and updates every row. GUI (= main loop) thread.
    void refresh();
    // A row of the shell's (the browser remote's), placed under the address line; the window owns it.
    void addPanel(QWidget* panel);
    // Grows the window to what its rows need now (a row that was added or changed its height).
    void fitContent();

Q_SIGNALS:
    // Every time the window is shown; the shell starts the receiver on the first.
    void shown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildStatusRow();
    QWidget* buildGuidance();
    QWidget* buildAddressLine();
    QWidget* buildMixerRow();
    QWidget* buildBankRow();
    QWidget* buildLog();
    void rebuildColumns(int count);
    void updateLog(const std::vector<std::string>& lines);

    std::shared_ptr<ReceiverModel> model_;
    ReceiverActions actions_;

    StatusItem* proTools_ = nullptr;
    StatusItem* phone_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QFrame* guidance_ = nullptr;
    QLabel* guidanceText_ = nullptr;
    QLabel* address_ = nullptr;
    QHBoxLayout* columnsLayout_ = nullptr;
    std::vector<StripColumn*> columns_;
    QListWidget* log_ = nullptr;
    std::vector<std::string> shownLog_;
};

}  // namespace krv
