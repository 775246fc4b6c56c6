/*
 * Carries the key both ways between the line edit and the settings. Each edit restarts a
 * single-shot timer; its timeout, Return, a loss of focus or an outside call leads to commit(),
 * which writes a text that differs from the stored key. In the other direction showStoredKey()
 * fills the field, but not while the timer runs, since the field then holds text that is not yet
 * written.
 */
#include "ui/settings/ApiKeyField.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/AppSettings.h"
#include "ui/settings/Look.h"

namespace fildor {

ApiKeyField::ApiKeyField(AppSettings& settings, std::chrono::milliseconds writeDelay, QWidget* parent)
    : QWidget(parent), settings_(settings), edit_(new QLineEdit(this)), notStored_(new QLabel(this)),
      reading_(new QLabel(this)), delay_(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    edit_->setEchoMode(QLineEdit::Password);
    // The key is a secret: no context menu that could copy it, no input method that learns it.
    edit_->setContextMenuPolicy(Qt::NoContextMenu);
    edit_->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit_->installEventFilter(this);
    layout->addWidget(edit_);

    notStored_->setText(QStringLiteral("Schlüssel nicht gespeichert: kein Schlüsselbund erreichbar."));
    notStored_->setWordWrap(true);
    look::setTextStyle(notStored_, look::TextStyle::caption);
    look::setTextColour(notStored_, look::red());
    notStored_->hide();
    layout->addWidget(notStored_);

    reading_->setWordWrap(true);
    look::setTextStyle(reading_, look::TextStyle::caption);
    look::setSecondary(reading_);
    reading_->hide();
    layout->addWidget(reading_);

    delay_->setSingleShot(true);
    delay_->setInterval(writeDelay);
    connect(delay_, &QTimer::timeout, this, &ApiKeyField::commit);
    connect(edit_, &QLineEdit::textEdited, this, [this] {
        // Remembered at the time of the edit, because reading may have finished by the time
        // commit() runs.
        if (settings_.apiKeyBeingRead()) editedWhileReading_ = true;
        delay_->start();
        emit textChanged();
    });
    connect(edit_, &QLineEdit::editingFinished, this, &ApiKeyField::commit);

    showStoredKey();
}

bool ApiKeyField::pending() const { return delay_->isActive(); }

void ApiKeyField::commit() {
    // Must come first: while the timer is active showStoredKey() leaves the field alone, so the
    // early return below could not bring the stored key back.
    delay_->stop();
    const std::string key = edit_->text().toStdString();
    // Emptied while the stored key was still being read: the person never saw that key, so an
    // empty field does not remove it; it is shown instead.
    if (std::exchange(editedWhileReading_, false) && key.empty() && !settings_.apiKeyBeingRead()) {
        showStoredKey();
        return;
    }
    // A loss of focus can arrive here twice, through the event filter and through editingFinished;
    // the comparison spares an unchanged key another write.
    if (key != settings_.apiKey()) settings_.setApiKey(key);
    showStoredState();
}

void ApiKeyField::showStoredKey() {
    if (!pending()) {
        const QString stored = QString::fromStdString(settings_.apiKey());
        // Equal text is left alone because setText() would move the cursor to the end.
        if (edit_->text() != stored) {
            const QSignalBlocker block(edit_);
            edit_->setText(stored);
        }
    }
    showStoredState();
}

void ApiKeyField::showStoredState() {
    // The text is chosen on every call, but the line is visible just while the settings report the
    // key as being read.
    reading_->setText(settings_.apiKeyUnanswered()
                          ? QStringLiteral("Der Schlüsselbund antwortet nicht; Fildor fragt später erneut.")
                          : QStringLiteral("Der API-Schlüssel wird gelesen …"));
    reading_->setVisible(settings_.apiKeyBeingRead());
    const bool notStored = settings_.apiKeyNotStored();
    notStored_->setVisible(notStored);
    emit storedStateChanged(!notStored);
}

bool ApiKeyField::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on after the commit, so the line edit still handles its own loss of
    // focus.
    if (watched == edit_ && event->type() == QEvent::FocusOut) commit();
    return QWidget::eventFilter(watched, event);
}

}  // namespace fildor
