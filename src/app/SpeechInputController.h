#pragma once
// The dictation as Qt objects see it: forwards the published fields of the one SpeechInput as
// signals on the main thread, and speaks in item ids and QStrings. Holds no state of its own but
// the id of the card that last asked for a dictation, so that card can say why one did not start.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QUuid>

#include "app/SpeechInput.h"

namespace fildor {

class SpeechInputController : public QObject {
    Q_OBJECT

public:
    // `speech` must outlive this object.
    explicit SpeechInputController(SpeechInput& speech, QObject* parent = nullptr);
    ~SpeechInputController() override;

    // Queues a job on the main thread's event loop (from any thread); for building the SpeechInput.
    static SpeechInput::Post mainThreadPost();

    bool listening() const { return speech_.listening(); }
    QString transcript() const { return QString::fromStdString(speech_.transcript()); }
    std::optional<QString> error() const;
    std::optional<QString> status() const;
    // The item whose card started the running dictation.
    std::optional<QUuid> owner() const;
    // The item whose card asked for the latest dictation; kept after it ended or failed to start.
    const std::optional<QUuid>& starter() const { return starter_; }

    // Starts a dictation for `owner`; `onFinal` gets the trimmed final text once, on the main thread.
    void start(const QUuid& owner, std::function<void(const QString&)> onFinal);
    void stop();

signals:
    void listeningChanged();
    void transcriptChanged();
    void errorChanged();
    void ownerChanged();
    void statusChanged();
    // After each of the above.
    void changed();

private:
    SpeechInput& speech_;
    std::size_t token_ = 0;
    std::optional<QUuid> starter_;
};

}  // namespace fildor
