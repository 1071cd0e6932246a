// A status entry of the window: a green or gray dot, a bold title and a detail line.
#pragma once

#include <QLabel>
#include <QWidget>

#include <string>

namespace krv {

class StatusDot final : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setOk(bool ok);
    bool ok() const { return ok_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool ok_ = false;
};

class StatusItem final : public QWidget {
    Q_OBJECT
public:
    explicit StatusItem(QWidget* parent = nullptr);
    void set(bool ok, const std::string& title, const std::string& detail);

private:
    StatusDot* dot_;
    QLabel* title_;
    QLabel* detail_;
};

}  // namespace krv
