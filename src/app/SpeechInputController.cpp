/*
 * Passes calls on to the one SpeechInput and turns its field changes into Qt signals, converting
 * texts and ids on the way. Values are read from SpeechInput at each call, so a slot sees the
 * state that its signal announces. The observer registered in the constructor ties the two
 * together and is removed in the destructor.
 */
#include "app/SpeechInputController.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace fildor {

SpeechInputController::SpeechInputController(SpeechInput& speech, QObject* parent)
    : QObject(parent), speech_(speech) {
    token_ = speech_.observe([this](SpeechInput::Field field) {
        switch (field) {
            case SpeechInput::Field::listening: emit listeningChanged(); break;
            case SpeechInput::Field::transcript: emit transcriptChanged(); break;
            case SpeechInput::Field::error: emit errorChanged(); break;
            case SpeechInput::Field::owner: emit ownerChanged(); break;
            case SpeechInput::Field::status: emit statusChanged(); break;
        }
        emit changed();
    });
}

SpeechInputController::~SpeechInputController() { speech_.unobserve(token_); }

// The returned function captures nothing, so it works before any controller exists and after it is
// gone. The queued connection makes a job run later even when it is posted from the main thread;
// without an application object the job is dropped.
SpeechInput::Post SpeechInputController::mainThreadPost() {
    return [](std::function<void()> job) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) return;
        QMetaObject::invokeMethod(application, std::move(job), Qt::QueuedConnection);
    };
}

std::optional<QString> SpeechInputController::error() const {
    if (!speech_.error()) return std::nullopt;
    return QString::fromStdString(*speech_.error());
}

std::optional<QString> SpeechInputController::status() const {
    if (!speech_.status()) return std::nullopt;
    return QString::fromStdString(*speech_.status());
}

std::optional<QUuid> SpeechInputController::owner() const {
    if (!speech_.owner()) return std::nullopt;
    return QUuid::fromString(QString::fromStdString(*speech_.owner()));
}

void SpeechInputController::start(const QUuid& owner, std::function<void(const QString&)> onFinal) {
    // Set before the call, because start() publishes the owner at once and a slot may then ask for
    // starter().
    starter_ = owner;
    speech_.start(owner.toString(QUuid::WithoutBraces).toStdString(),
                  [onFinal = std::move(onFinal)](const std::string& text) {
                      if (onFinal) onFinal(QString::fromStdString(text));
                  });
}

void SpeechInputController::stop() { speech_.stop(); }

}  // namespace fildor
