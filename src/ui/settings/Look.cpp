/*
 * Gives widgets their fonts and text colours and builds tinted icons. Sizes are factors of the
 * application font and the default ink comes from the application palette, so both start from the
 * platform's settings. Icons go from symbol() through drawSymbol(), which registers the bundled
 * resources on first use.
 */
#include "ui/settings/Look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include "ui/icons/Icons.h"

// Resources of a static library must be registered by name, outside any namespace.
static void registerSettingsSymbols() { Q_INIT_RESOURCE(settings_symbols); }

namespace fildor::look {
namespace {

qreal factor(TextStyle style) {
    switch (style) {
        case TextStyle::body: return 1.0;
        case TextStyle::headline: return 1.0;
        case TextStyle::callout: return 0.92;
        case TextStyle::caption: return 0.84;
    }
    return 1.0;
}

QPixmap drawSymbol(const QString& name, const QColor& colour, int size, qreal ratio) {
    // The static initialiser runs once, at the first symbol drawn. Without that registration the
    // ":/settings/symbols/" paths would not resolve.
    static const bool registered = (registerSettingsSymbols(), true);
    (void)registered;
    return ui::tintedSvg(QStringLiteral(":/settings/symbols/%1.svg").arg(name), colour, size, ratio);
}

}  // namespace

void setTextStyle(QWidget* widget, TextStyle style) {
    // Starts from the application font, not the widget's current one, so repeated calls do not
    // compound: at 10 pt, caption gives 8.4 pt however often it is set.
    QFont font = QApplication::font(widget);
    font.setPointSizeF(font.pointSizeF() * factor(style));
    if (style == TextStyle::headline) font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

void setMonospaced(QWidget* widget) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font(widget).pointSizeF());
    widget->setFont(font);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Labels paint with WindowText, input fields with Text, so both roles are set.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void setSecondary(QWidget* widget) {
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6);
    setTextColour(widget, colour);
}

QLabel* label(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps characters such as "<" from being read as markup.
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    if (secondary) setSecondary(label);
    return label;
}

// Darker than pure colours, so that text in them stays readable on a light window.
QColor green() { return QColor(0x1e, 0x8e, 0x3e); }
QColor yellow() { return QColor(0xe0, 0xb0, 0x00); }
QColor orange() { return QColor(0xd9, 0x6c, 0x00); }
QColor red() { return QColor(0xc6, 0x28, 0x28); }

QIcon symbol(const QString& name, const QColor& colour) {
    // The default argument QColor() is invalid, which selects the window text colour.
    const QColor ink = colour.isValid() ? colour : QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int size : {16, 24, 32}) {
        icon.addPixmap(drawSymbol(name, ink, size, 1.0));
        icon.addPixmap(drawSymbol(name, ink, size, 2.0));
    }
    return icon;
}

}  // namespace fildor::look
