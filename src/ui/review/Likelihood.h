#pragma once
// A folder's score as a small bar: a 36 × 4 track, filled from the left in proportion to the score
// (never less than a sliver), in the accent colour when its row is the chosen one.

#include <QWidget>

namespace fildor {

class Likelihood : public QWidget {
    Q_OBJECT

public:
    static constexpr double kTrackWidth = 36;
    static constexpr double kHeight = 4;
    static constexpr double kMinimumShare = 0.06;

    explicit Likelihood(double value = 0, bool highlighted = false, QWidget* parent = nullptr);

    void set(double value, bool highlighted);
    double value() const { return value_; }
    bool highlighted() const { return highlighted_; }

    // The fill's width for a score: 36 × max(value, 0.06) below 1, the whole track from 1 on.
    static double fillWidth(double value);
    // The score in whole per cent (halves away from zero), 100 from 1 on.
    static long percent(double value);
    // What a screen reader says instead of the bar: "Passt zu N Prozent".
    static QString spokenText(double value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    bool highlighted_ = false;
};

}  // namespace fildor
