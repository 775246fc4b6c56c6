#pragma once
// The application's one dictation: records the microphone, feeds it to the German recogniser,
// publishes the growing transcript, ends by itself after a pause and hands the trimmed final text
// once to the callback of the card that started it. Only one dictation runs at a time.
//
// Used on the main thread only. Recogniser reports, permission answers and timers arrive on other
// threads and reach the main thread through `Post` before anything changes. Every dictation has a
// generation number; whatever an earlier dictation still sends (a late report, a timer, a grace
// period) is ignored, so it can neither end nor overwrite the next one.
// Nothing heard is logged or written anywhere.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AudioSource.h"
#include "app/SpeechRecognizer.h"
#include "core/Clock.h"

namespace fildor {

class SpeechInput {
public:
    struct Timing {
        // Silence before a dictation in which nothing was recognised ends by itself.
        std::chrono::nanoseconds firstSilence = std::chrono::milliseconds(6000);
        // Silence after the last change of the partial transcript.
        std::chrono::nanoseconds silence = std::chrono::milliseconds(1600);
        // Time the recogniser gets for its final text after the microphone stopped.
        std::chrono::nanoseconds grace = std::chrono::milliseconds(1500);
    };

    // Runs a job on the main thread later (a queued call); may be called from any thread.
    using Post = std::function<void(std::function<void()>)>;
    using FinalHandler = std::function<void(const std::string& text)>;

    enum class Field { listening, transcript, error, owner, status };
    using Observer = std::function<void(Field)>;

    static constexpr const char* kNotAuthorized = "Spracherkennung ist in den Systemeinstellungen nicht erlaubt.";
    static constexpr const char* kNotAvailable = "Spracherkennung ist gerade nicht verfügbar.";
    static constexpr const char* kNoMicrophone = "Mikrofon nicht verfügbar.";

    // `recognizer` may be null: this machine has no recogniser. `audio` and `clock` must outlive this.
    SpeechInput(std::shared_ptr<SpeechRecognizer> recognizer, AudioSource& audio, const Clock& clock, Post post);
    SpeechInput(std::shared_ptr<SpeechRecognizer> recognizer, AudioSource& audio, const Clock& clock, Post post,
                Timing timing);
    ~SpeechInput();

    SpeechInput(const SpeechInput&) = delete;
    SpeechInput& operator=(const SpeechInput&) = delete;

    // A dictation is running, from the start of the microphone until the final text is handed
    // over (the grace period after a stop included).
    bool listening() const { return listening_; }
    // The latest partial transcript of the running or last dictation.
    const std::string& transcript() const { return transcript_; }
    // Why the last dictation could not start; cleared by the next start.
    const std::optional<std::string>& error() const { return error_; }
    // The item whose card started the dictation.
    const std::optional<std::string>& owner() const { return owner_; }
    // Progress while the recogniser's model downloads ("Sprachmodell wird geladen … 42 %").
    const std::optional<std::string>& status() const { return status_; }
    std::uint64_t generation() const { return generation_; }

    // Starts a dictation for `owner`; it begins after the permission answer. Replaces the callback
    // and abandons a dictation that is still running, without handing its text to anyone.
    void start(std::string owner, FinalHandler onFinal);
    // Asks the running dictation to end; the final text follows. Nothing happens when none runs.
    void stop();

    // Called after every change of a published field. Returns a token for unobserve().
    std::size_t observe(Observer observer);
    void unobserve(std::size_t token);

private:
    struct Life {};

    void begin(std::uint64_t generation);
    void beginAudio(std::uint64_t generation);
    void report(const RecognitionReport& report);
    void failStart(std::string message);
    void armSilence(std::chrono::nanoseconds duration);
    void cancelSilence();
    void finish();
    void abandonRunning();
    // Queues a job on the main thread that runs only if this object still exists and `generation`
    // is still the current dictation.
    Post current(std::uint64_t generation);

    template <class T>
    void publish(T& field, T value, Field which) {
        if (field == value) return;
        field = std::move(value);
        notify(which);
    }
    void notify(Field field);

    std::shared_ptr<SpeechRecognizer> recognizer_;
    AudioSource& audio_;
    const Clock& clock_;
    Post post_;
    Timing timing_;

    bool listening_ = false;
    std::string transcript_;
    std::optional<std::string> error_;
    std::optional<std::string> owner_;
    std::optional<std::string> status_;

    std::uint64_t generation_ = 0;
    std::shared_ptr<RecognitionTask> task_;
    FinalHandler onFinal_;
    std::jthread silence_;
    std::uint64_t silenceId_ = 0;
    // Grace periods are never cancelled; they are kept only to be joined at destruction.
    struct Grace {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Grace> graces_;

    std::vector<std::pair<std::size_t, Observer>> observers_;
    std::size_t nextToken_ = 1;
    // Callbacks hold this weakly and do nothing once the object is gone.
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace fildor
