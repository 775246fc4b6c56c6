#pragma once
// The card's main button ("Ablegen"): white semibold text on the accent colour across the full
// width. Its fill is fully opaque, 0.8 while pressed and 0.35 while disabled; changes of the pressed
// state fade in 0.12 s with an ease-out curve.

#include <QPushButton>
#include <QVariantAnimation>

namespace fildor {

class PrimaryButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int kFadeMs = 120;
    static constexpr double kEnabled = 1.0;
    static constexpr double kPressed = 0.8;
    static constexpr double kDisabled = 0.35;

    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

    // The fill's opacity as drawn now, and the one it is heading for.
    double fillOpacity() const { return opacity_; }
    double targetOpacity() const;
    const QVariantAnimation& fade() const { return fade_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fadeToTarget();

    double opacity_ = kEnabled;
    QVariantAnimation fade_;
};

}  // namespace fildor
