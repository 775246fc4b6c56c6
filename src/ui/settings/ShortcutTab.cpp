/*
 * Connects the recorder field to the system-wide shortcut. A recorded combination arrives in
 * take(), which tries to register it, then either reports success through the hook or puts the
 * previous one back and explains the problem. The field is refilled from the shortcut object, not
 * from what was typed, so after a refusal it shows what that object holds.
 */
#include "ui/settings/ShortcutTab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/settings/Look.h"
#include "ui/settings/ShortcutRecorder.h"

namespace fildor {
namespace {

const QString kUnsupported = QStringLiteral("Dieser Desktop erlaubt keine systemweiten Tastenkürzel.");

// Reads the portable form ("Ctrl+Alt+A"), the same one take() writes; the German labels are for
// display only and are not parsed back.
QKeySequence stored(const GlobalShortcut& shortcut) {
    return QKeySequence::fromString(QString::fromStdString(shortcut.sequence()), QKeySequence::PortableText);
}

}  // namespace

ShortcutTab::ShortcutTab(GlobalShortcut& shortcut, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), shortcut_(shortcut), hooks_(std::move(hooks)) {
    auto* page = new QVBoxLayout(this);
    auto* form = new QGroupBox(this);
    auto* rows = new QFormLayout(form);
    recorder_ = new ShortcutRecorder(form);
    rows->addRow(QStringLiteral("Panel öffnen:"), recorder_);
    problem_ = new QLabel(form);
    problem_->setWordWrap(true);
    problem_->setTextFormat(Qt::PlainText);
    look::setTextStyle(problem_, look::TextStyle::caption);
    look::setTextColour(problem_, look::red());
    problem_->hide();
    rows->addRow(problem_);
    page->addWidget(form);
    page->addStretch(1);

    // Filling the field below does not emit recorded, so it cannot trigger a registration.
    connect(recorder_, &ShortcutRecorder::recorded, this, &ShortcutTab::take);
    recorder_->showCombination(stored(shortcut_));
    if (!shortcut_.available()) {
        // Nothing recorded here could work: said before anyone tries.
        recorder_->setEnabled(false);
        // Repeated because showCombination chooses the placeholder by isEnabled(), and the first
        // call ran while the field was still enabled.
        recorder_->showCombination(stored(shortcut_));
        problem_->setText(kUnsupported);
        problem_->show();
    }
}

void ShortcutTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    recorder_->showCombination(stored(shortcut_));
}

void ShortcutTab::take(const QKeySequence& combination) {
    const QString text = combination.toString(QKeySequence::PortableText);
    // Read before the attempt, since the fallback below needs the old value.
    const std::string previous = shortcut_.sequence();
    // Recording the current combination again registers nothing and calls no hook; it just clears
    // an old message.
    if (text.toStdString() == previous) {
        problem_->hide();
        return;
    }
    const GlobalShortcut::Result result = shortcut_.setSequence(text.toStdString());
    if (result == GlobalShortcut::Result::Registered) {
        problem_->hide();
        if (hooks_.shortcutChanged) hooks_.shortcutChanged(text.toStdString());
        return;
    }
    QString problem;
    switch (result) {
        case GlobalShortcut::Result::Taken:
            problem = QStringLiteral("%1 ist bereits von einem anderen Programm belegt.").arg(ShortcutRecorder::germanText(combination));
            break;
        case GlobalShortcut::Result::Unsupported:
            problem = kUnsupported;
            break;
        // Registered has already returned above; it is listed only to complete the switch.
        case GlobalShortcut::Result::Invalid:
        case GlobalShortcut::Result::Registered:
            problem = QStringLiteral("%1 kann nicht als Tastenkürzel dienen.").arg(ShortcutRecorder::germanText(combination));
            break;
    }
    // The combination before keeps working; the field shows it again.
    const QKeySequence before = QKeySequence::fromString(QString::fromStdString(previous), QKeySequence::PortableText);
    // The old combination is registered anew, and the sentence is added only if that worked:
    // "Strg+Alt+B ist bereits von einem anderen Programm belegt. Es gilt weiter Strg+Alt+A."
    if (!previous.empty() && shortcut_.setSequence(previous) == GlobalShortcut::Result::Registered) {
        problem += QStringLiteral(" Es gilt weiter %1.").arg(ShortcutRecorder::germanText(before));
    }
    recorder_->showCombination(stored(shortcut_));
    problem_->setText(problem);
    problem_->show();
}

}  // namespace fildor
