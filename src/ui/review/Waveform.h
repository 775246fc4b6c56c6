#pragma once
// The dictation symbol: a few bars in the accent colour that light up one after another while the
// microphone listens, and stand still otherwise.

#include <QTimer>
#include <QWidget>

namespace fildor {

class Waveform : public QWidget {
    Q_OBJECT

public:
    explicit Waveform(QWidget* parent = nullptr);

    void setAnimating(bool animating);
    bool animating() const { return timer_.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int phase_ = 0;
};

}  // namespace fildor
