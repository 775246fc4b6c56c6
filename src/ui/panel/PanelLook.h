#pragma once
// Small helpers that give the panel's widgets their colours and symbols, from the application's
// palette at the time they are made.

#include <QColor>
#include <QLabel>
#include <QString>

namespace fildor::ui {

// Text drawn by `widget` (a label, a button) in `colour`.
void setTextColour(QWidget* widget, const QColor& colour);
// A label that shows the bundled symbol `name` at `size` in `colour`.
QLabel* symbolLabel(const QString& name, const QColor& colour, int size, QWidget* parent);
// The application's palette, from which the graded colours are derived.
QPalette appPalette();

}  // namespace fildor::ui
