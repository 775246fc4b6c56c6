#pragma once
// The settings window's and the onboarding's type sizes, colours and symbols, in one place.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QWidget;

namespace fildor::look {

enum class TextStyle { body, headline, callout, caption };

// `widget`'s font changed to the text style.
void setTextStyle(QWidget* widget, TextStyle style);
// A fixed-pitch font at body size.
void setMonospaced(QWidget* widget);
// Text drawn in `colour` (the named colours below, or the dimmed secondary colour).
void setTextColour(QWidget* widget, const QColor& colour);
void setSecondary(QWidget* widget);

// A label in a text style, optionally dimmed, wrapping onto further lines when it must.
QLabel* label(const QString& text, TextStyle style, bool secondary = false, QWidget* parent = nullptr);

QColor green();
QColor yellow();
QColor orange();
QColor red();

// A bundled symbol ("folder", "minus.circle", "arrow.up", …) drawn in `colour`, or in the
// window text colour when none is given.
QIcon symbol(const QString& name, const QColor& colour = QColor());

}  // namespace fildor::look
