#pragma once
// German speech recognition as dictation uses it: permission, getting ready (which may fetch a
// model), and one recognition task per dictation that takes audio and reports growing text.
// Every handler may be called on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fildor {

// One report of a recognition task: the text so far (absent when the report carries none), and
// whether it is the last report (final text, or a failure that ends the task).
struct RecognitionReport {
    std::optional<std::string> text;
    bool isFinal = false;
    bool failed = false;
};

class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;

    // Audio of the utterance: 16 kHz, mono, signed 16-bit. Safe to call from the audio thread.
    virtual void append(const std::int16_t* samples, std::size_t count) = 0;
    // No more audio follows: the recogniser works out its final text.
    virtual void endAudio() = 0;
    // Gives the task up; no report follows.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    using AuthorizationHandler = std::function<void(bool authorized)>;
    // The fraction of a model download, from 0 to 1.
    using ProgressHandler = std::function<void(double fraction)>;
    // Absent when the recogniser is ready; else why it is not, as a German sentence (may be empty).
    using ReadyHandler = std::function<void(std::optional<std::string> failure)>;
    using ReportHandler = std::function<void(RecognitionReport report)>;

    virtual ~SpeechRecognizer() = default;

    // Asks for permission to recognise speech; answers later, also when the answer is known.
    virtual void requestAuthorization(AuthorizationHandler done) = 0;
    // Makes the recogniser usable (e.g. fetches its model); `progress` is called only while a
    // download runs.
    virtual void prepare(ProgressHandler progress, ReadyHandler done) = 0;
    // Starts a recognition task that reports to `report` until its final or failed report.
    virtual std::shared_ptr<RecognitionTask> startTask(ReportHandler report) = 0;
};

}  // namespace fildor
