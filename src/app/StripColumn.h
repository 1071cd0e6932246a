// One strip of the window's mixer row: its name, a fader bar and its channel number.
#pragma once

#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

namespace krv {

// A 60-point track with the fader's level over it; never less than 2 points, so 0 still shows.
class FaderBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 60;
    static constexpr int width = 5;
    static constexpr double minimumFill = 2.0;

    explicit FaderBar(QWidget* parent = nullptr);
    void setValue(double value);
    // The level's height in points for the value shown.
    double fillHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0.0;
};

class StripColumn final : public QWidget {
    Q_OBJECT
public:
    StripColumn(int strip, QWidget* parent = nullptr);
    void set(const std::string& name, double fader);

private:
    QLabel* name_;
    FaderBar* bar_;
    QLabel* number_;
    std::optional<std::string> shownName_;
};

}  // namespace krv
