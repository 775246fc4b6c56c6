/*
 * Runs a dictation as a chain of steps, each started by the callback of the one before:
 * permission, preparing the recogniser, then the recognition task and the microphone. Reports then
 * grow the transcript until a final or failed report ends the dictation, or a silence timer stops
 * the microphone and a grace period ends it. Callbacks from other threads change nothing
 * themselves; they queue a job that first checks that this object lives and its generation is
 * current. The silence timer carries a number of its own as well, since it is set many times
 * within one generation.
 */
#include "app/SpeechInput.h"

#include <algorithm>
#include <cmath>

#include "core/UnicodeText.h"

namespace fildor {

SpeechInput::SpeechInput(std::shared_ptr<SpeechRecognizer> recognizer, AudioSource& audio, const Clock& clock,
                         Post post)
    : SpeechInput(std::move(recognizer), audio, clock, std::move(post), Timing{}) {}

SpeechInput::SpeechInput(std::shared_ptr<SpeechRecognizer> recognizer, AudioSource& audio, const Clock& clock,
                         Post post, Timing timing)
    : recognizer_(std::move(recognizer)), audio_(audio), clock_(clock), post_(std::move(post)), timing_(timing) {}

SpeechInput::~SpeechInput() {
    // First of all, so that jobs still in the queue find the object gone when their turn comes.
    life_.reset();
    if (task_) task_->cancel();
    if (audio_.isRunning()) audio_.stop();
    // jthread stops and joins its timer; the sleeps are cancellable, so this is quick.
    silence_ = {};
    // Destroying each thread asks it to stop and joins it. They read clock_ and timing_ through
    // this object, so they must end before its members do.
    graces_.clear();
}

SpeechInput::Post SpeechInput::current(std::uint64_t generation) {
    // Safe to call on any thread, also after this object is gone: it touches only its own copies
    // until the queued job runs on the main thread and finds this object alive.
    return [this, post = post_, life = std::weak_ptr<Life>(life_), generation](std::function<void()> job) {
        post([this, life, generation, job = std::move(job)] {
            // The order matters: generation_ may be read only once the object is known to exist.
            // Destruction happens on this same thread, so it cannot slip in between the check and
            // the job.
            if (!life.lock() || generation != generation_) return;
            job();
        });
    };
}

void SpeechInput::start(std::string owner, FinalHandler onFinal) {
    abandonRunning();
    // From here on, everything queued for an earlier generation is dropped, including permission
    // answers and download progress of a start that never reached the microphone.
    const std::uint64_t generation = ++generation_;
    onFinal_ = std::move(onFinal);
    // The values are spelled out as optionals because publish takes the field and its new value as
    // one and the same type.
    publish(owner_, std::optional<std::string>(std::move(owner)), Field::owner);
    publish(transcript_, std::string(), Field::transcript);
    publish(error_, std::optional<std::string>(), Field::error);
    publish(status_, std::optional<std::string>(), Field::status);

    if (!recognizer_) {
        // No recogniser means no permission to ask for either; the failure still arrives later,
        // as every start's outcome does.
        current(generation)([this, generation] { begin(generation); });
        return;
    }
    recognizer_->requestAuthorization([this, generation, hop = current(generation)](bool authorized) {
        hop([this, generation, authorized] {
            if (authorized) {
                begin(generation);
            } else {
                failStart(kNotAuthorized);
            }
        });
    });
}

void SpeechInput::abandonRunning() {
    // A dictation of an earlier start ends here without handing over its text: its callback
    // belongs to the start that is being replaced.
    cancelSilence();
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    if (audio_.isRunning()) audio_.stop();
    publish(listening_, false, Field::listening);
}

// Serves only the steps before listening_ becomes true, so there is no microphone or timer to stop
// here. The owner goes last: observers told of the error can still see whose dictation it was.
void SpeechInput::failStart(std::string message) {
    publish(status_, std::optional<std::string>(), Field::status);
    publish(error_, std::optional<std::string>(std::move(message)), Field::error);
    publish(owner_, std::optional<std::string>(), Field::owner);
}

void SpeechInput::begin(std::uint64_t generation) {
    if (!recognizer_) {
        failStart(kNotAvailable);
        return;
    }
    recognizer_->prepare(
        [this, hop = current(generation)](double fraction) {
            hop([this, fraction] {
                // Progress that arrives after the microphone started must not bring the status
                // text back.
                if (listening_) return;
                // Rounded down and kept within 0 to 100: 0.429 shows 42, 0.999 shows 99, and 1.2
                // shows 100.
                const int percent = static_cast<int>(std::clamp(std::floor(fraction * 100.0), 0.0, 100.0));
                publish(status_, std::optional<std::string>("Sprachmodell wird geladen … " + std::to_string(percent) + " %"),
                        Field::status);
            });
        },
        [this, generation, hop = current(generation)](std::optional<std::string> failure) {
            hop([this, generation, failure = std::move(failure)] {
                publish(status_, std::optional<std::string>(), Field::status);
                if (failure) {
                    failStart(failure->empty() ? std::string(kNotAvailable)
                                               : std::string(kNotAvailable) + " " + *failure);
                    return;
                }
                beginAudio(generation);
            });
        });
}

void SpeechInput::beginAudio(std::uint64_t generation) {
    // The task comes before the microphone so that the first samples have somewhere to go. Its
    // reports are queued, so even one sent from within startTask is handled only after task_ and
    // listening_ are set.
    std::shared_ptr<RecognitionTask> task = recognizer_->startTask([this, hop = current(generation)](RecognitionReport report) {
        hop([this, report = std::move(report)] { this->report(report); });
    });
    if (!task) {
        failStart(kNotAvailable);
        return;
    }
    // The tap holds the task it was installed with, never a later one.
    const bool started = audio_.start([task](const std::int16_t* samples, std::size_t count) {
        task->append(samples, count);
    });
    if (!started) {
        task->cancel();
        failStart(kNoMicrophone);
        return;
    }
    // Set before listening_ is published, because an observer may react by calling stop(), which
    // needs the task.
    task_ = std::move(task);
    publish(listening_, true, Field::listening);
    armSilence(timing_.firstSilence);
}

void SpeechInput::report(const RecognitionReport& report) {
    // Reports that were already on their way when the dictation finished find it over.
    if (!listening_ || !task_) return;
    // Only a changed text restarts the pause. With the default of 1.6 s, a text at 0 s that is
    // repeated unchanged at 1 s still ends the recording at 1.6 s.
    if (report.text && *report.text != transcript_) {
        publish(transcript_, *report.text, Field::transcript);
        armSilence(timing_.silence);
    }
    // A failure also ends through finish(), so the text recognised up to then is handed over.
    if (report.isFinal || report.failed) finish();
}

void SpeechInput::armSilence(std::chrono::nanoseconds duration) {
    cancelSilence();
    const std::uint64_t id = ++silenceId_;
    const std::uint64_t generation = generation_;
    silence_ = std::jthread([this, duration, id, generation, post = post_, life = std::weak_ptr<Life>(life_)](
                                std::stop_token cancelled) {
        clock_.sleepFor(duration, cancelled);
        if (cancelled.stop_requested()) return;
        post([this, id, generation, life] {
            // A timer that was re-armed or cancelled after it fired does nothing.
            if (!life.lock() || generation != generation_ || id != silenceId_) return;
            stop();
        });
    });
}

void SpeechInput::cancelSilence() {
    // Disarms a timer whose job is already queued and which stopping the thread can no longer
    // reach.
    ++silenceId_;
    // Assigning an empty jthread stops and joins the old one. The timer thread only queues its job
    // and never waits for the main thread, so the join cannot block on itself.
    silence_ = {};
}

// Leaves listening_ and task_ as they are, because report() must still accept the final text
// during the grace period. Whichever comes first, that text or the end of the grace period, calls
// finish().
void SpeechInput::stop() {
    if (!listening_) return;
    cancelSilence();
    // The microphone stops before endAudio(), which tells the task that no more samples follow.
    audio_.stop();
    if (task_) task_->endAudio();

    // Drops only threads that have set their flag, which is their last step, so joining them here
    // does not hold up the main thread for a grace period.
    std::erase_if(graces_, [](const Grace& grace) { return grace.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t generation = generation_;
    graces_.push_back(Grace{
        std::jthread([this, generation, done, post = post_, life = std::weak_ptr<Life>(life_)](std::stop_token cancelled) {
            clock_.sleepFor(timing_.grace, cancelled);
            if (!cancelled.stop_requested()) {
                post([this, generation, life] {
                    // A grace period of dictation 3 that ends after dictation 4 began must not
                    // finish the new one.
                    if (!life.lock() || generation != generation_) return;
                    finish();
                });
            }
            done->store(true);
        }),
        done});
}

void SpeechInput::finish() {
    // Makes a second call harmless, such as the grace period ending after a final report.
    if (!listening_) return;
    cancelSilence();
    if (audio_.isRunning()) audio_.stop();
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    publish(listening_, false, Field::listening);
    const std::string text = text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(transcript_)));
    // Taken out of the member before it is called, so it runs at most once and may itself start a
    // new dictation, which sets onFinal_ anew.
    FinalHandler callback = std::move(onFinal_);
    onFinal_ = nullptr;
    publish(owner_, std::optional<std::string>(), Field::owner);
    // A transcript of nothing but spaces and line breaks is empty after trimming, and the callback
    // is then not called.
    if (!text.empty() && callback) callback(text);
}

std::size_t SpeechInput::observe(Observer observer) {
    const std::size_t token = nextToken_++;
    // Tokens count up from 1 and are not reused, so unobserving an old one cannot remove another
    // observer.
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void SpeechInput::unobserve(std::size_t token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void SpeechInput::notify(Field field) {
    // A copy: an observer may unobserve while being told.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) observer(field);
}

}  // namespace fildor
