/*
 * Cuts Qt's key sequence editor down to a single combination with German labels. A key press first
 * goes through the base class; once that yields a combination, its first part is displayed by
 * showCombination and then announced with recorded. Callers that only want to fill the field use
 * showCombination directly, which does not emit recorded.
 */
#include "ui/settings/ShortcutRecorder.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace fildor {
namespace {

// Key code 0 and Key_unknown count as modifiers too, since neither can complete a combination.
bool isModifierKey(int key) {
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == 0 ||
           key == Qt::Key_unknown;
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QKeySequenceEdit(parent) {}

QString ShortcutRecorder::germanText(const QKeySequence& combination) {
    if (combination.isEmpty()) return QString();
    const QKeyCombination first = combination[0];
    const Qt::KeyboardModifiers modifiers = first.keyboardModifiers();
    QStringList parts;
    if (modifiers & Qt::ControlModifier) parts << QStringLiteral("Strg");
    if (modifiers & Qt::AltModifier) parts << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier) parts << QStringLiteral("Umschalt");
    if (modifiers & Qt::MetaModifier) parts << QStringLiteral("Super");
    const Qt::Key key = first.key();
    if (key == Qt::Key_Space) {
        parts << QStringLiteral("Leertaste");
    } else {
        // Only the bare key is converted, because the modifiers are already in the list:
        // Ctrl+Alt+A gives "Strg", "Alt" and "A".
        parts << QKeySequence(key).toString(QKeySequence::NativeText);
    }
    return parts.join(QLatin1Char('+'));
}

void ShortcutRecorder::showCombination(const QKeySequence& combination) {
    const QKeySequence first = combination.isEmpty() ? QKeySequence() : QKeySequence(combination[0]);
    {
        // Keeps keySequenceChanged from firing for a change made by the program.
        const QSignalBlocker block(this);
        setKeySequence(first);
    }
    // The editor's own texts are Qt's untranslated ones: its key names, and its English prompt
    // while it is empty.
    if (auto* field = findChild<QLineEdit*>()) {
        // Has to follow setKeySequence, which writes Qt's own text into the same field.
        field->setText(germanText(first));
        field->setPlaceholderText(isEnabled() ? QStringLiteral("Tastenkombination drücken")
                                              : QStringLiteral("Nicht verfügbar"));
    }
}

QString ShortcutRecorder::shownText() const {
    auto* field = findChild<QLineEdit*>();
    return field ? field->text() : QString();
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    QKeySequenceEdit::keyPressEvent(event);
    // Pressing Strg on its own completes nothing, so recording goes on until another key arrives.
    if (isModifierKey(event->key()) || keySequence().isEmpty()) return;
    // The first complete combination ends the recording; setting it also stops the editor's wait
    // for a second one.
    const QKeySequence first(keySequence()[0]);
    showCombination(first);
    emit recorded(first);
}

}  // namespace fildor
