/*
 * Scripts whole dictations against SpeechInput, with a fake recogniser, microphone and clock in
 * place of the real ones. Reports and permission answers come in on other threads, and SpeechInput
 * hands its work to a queue that the test drains on its own thread, so each step has finished
 * before the next check. Timers sleep on the fake clock, which has to be moved only once they
 * sleep. Most sessions are rows of one table: a script, then the texts delivered and the
 * listening, owner and error state left at its end. The tests after the table look at the audio
 * tap, the status text, the order of change notices and destruction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/SpeechInput.h"
#include "support/FakeClock.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

// The main thread's queue of queued calls; the test runs them.
class MainQueue {
public:
    // Callable from any thread. The lock is released before the notify, so a woken waiter does not
    // run straight into a held mutex.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

    // Runs queued jobs, and those they queue, until none is left.
    void runPending() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                // The job is moved out and run with the mutex released: a job may post another
                // one, and locking this mutex twice on one thread would deadlock.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    // Waits for a job from another thread (a timer), then runs everything queued.
    bool runNext() {
        {
            std::unique_lock lock(mutex_);
            // The predicate covers a job posted before the wait began as well as spurious
            // wake-ups. The five seconds are real time, not fake clock time: a timer that fails to
            // fire gives false here instead of hanging the test.
            if (!changed_.wait_for(lock, 5s, [&] { return !jobs_.empty(); })) return false;
        }
        // Must come after the block above, since runPending takes the same mutex itself.
        runPending();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
};

// Plays one recognition from both sides: it records what SpeechInput asks of it, and the test
// speaks through send as the recogniser would.
class FakeTask final : public RecognitionTask {
public:
    explicit FakeTask(SpeechRecognizer::ReportHandler handler) : handler_(std::move(handler)) {}
    // Only the number of samples is kept; the test compares counts, not sound.
    void append(const std::int16_t*, std::size_t count) override { samples += count; }
    void endAudio() override { ++audioEnds; }
    void cancel() override { cancelled = true; }

    // Reports as a recogniser does, from its own thread.
    void send(RecognitionReport report) {
        // The join makes the call synchronous although the handler runs on another thread: when
        // send returns, whatever the handler posted is already in the queue. It also keeps the
        // by-reference capture of report valid.
        std::thread([&] { handler_(report); }).join();
    }
    // In a report the second value marks a final result and the third a failure; a partial sets
    // neither.
    void partial(const std::string& text) { send({text, false, false}); }
    void final(const std::string& text) { send({text, true, false}); }

    std::size_t samples = 0;
    // A counter and not a flag, because stopping twice is expected to reach the task twice.
    int audioEnds = 0;
    bool cancelled = false;

private:
    SpeechRecognizer::ReportHandler handler_;
};

// Recogniser whose answers are set through its public members. They must be set before the start
// that reads them.
class FakeRecognizer final : public SpeechRecognizer {
public:
    void requestAuthorization(AuthorizationHandler done) override {
        // Keeps the question open, so a script can do something while permission is pending and
        // then answer with true or false itself.
        if (holdAuthorization) {
            pendingAuthorizations.push_back(std::move(done));
        } else {
            // Answers from another thread but returns only after the answer was given, so the
            // references captured here stay valid.
            std::thread([&] { done(authorized); }).join();
        }
    }
    // Runs entirely on the caller's thread: every download step first, then the outcome. An empty
    // prepareFailure means the model is ready.
    void prepare(ProgressHandler progress, ReadyHandler done) override {
        for (const double fraction : downloadSteps) progress(fraction);
        done(prepareFailure);
    }
    // The vector shares ownership of each task, so a script can still send reports through one
    // that SpeechInput has dropped. The index is the order in which recognitions started.
    std::shared_ptr<RecognitionTask> startTask(ReportHandler report) override {
        tasks.push_back(std::make_shared<FakeTask>(std::move(report)));
        return tasks.back();
    }

    bool authorized = true;
    bool holdAuthorization = false;
    // Answered handlers are not removed, so an index keeps meaning the nth held request.
    std::vector<AuthorizationHandler> pendingAuthorizations;
    std::vector<double> downloadSteps;
    std::optional<std::string> prepareFailure;
    std::vector<std::shared_ptr<FakeTask>> tasks;
};

class FakeAudio final : public AudioSource {
public:
    bool start(Tap tap) override {
        // Counted before the availability check, so zero means that nobody even tried to open the
        // microphone.
        ++starts;
        // A failed start leaves the tap and the running flag as they were.
        if (!available) return false;
        tap_ = std::move(tap);
        running_ = true;
        return true;
    }
    void stop() override {
        running_ = false;
        // From here on capture finds no tap and drops its buffer.
        tap_ = nullptr;
    }
    bool isRunning() const override { return running_; }

    // A buffer from the microphone, as the audio thread delivers it.
    void capture(std::size_t count) {
        const std::vector<std::int16_t> samples(count, 0);
        // Calling an empty std::function would throw, hence the check for a microphone that is not
        // started.
        if (tap_) tap_(samples.data(), samples.size());
    }

    bool available = true;
    int starts = 0;

private:
    Tap tap_;
    bool running_ = false;
};

// Wires one SpeechInput to the fakes. The clock, queue and audio are declared before speech, so
// they are destroyed after it and remain usable while it shuts down.
struct Harness {
    testing::FakeClock clock;
    MainQueue queue;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    FakeAudio audio;
    std::unique_ptr<SpeechInput> speech;
    // Every text handed to a callback, tagged with the owner that passed the callback.
    std::vector<std::string> delivered;
    // Only which field changed, in order of notification; the values are read from speech.
    std::vector<SpeechInput::Field> changes;

    explicit Harness(bool withRecognizer = true) {
        // A null recogniser stands for a machine that has no speech recognition. The fake one
        // stays in the harness either way, but then nothing uses it.
        speech = std::make_unique<SpeechInput>(withRecognizer ? recognizer : nullptr, audio, clock,
                                               [this](std::function<void()> job) { queue.post(std::move(job)); });
        speech->observe([this](SpeechInput::Field field) { changes.push_back(field); });
    }

    void start(const std::string& owner) {
        // The owner is captured by value, since the callback runs long after this function has
        // returned.
        speech->start(owner, [this, owner](const std::string& text) { delivered.push_back(owner + ":" + text); });
        // Carries the start through permission and preparation up to listening. With
        // holdAuthorization set it returns with the request still open.
        queue.runPending();
    }

    // at() throws when no such recognition was started, so a wrong index fails the test instead of
    // reading past the vector.
    FakeTask& task(std::size_t index = 0) { return *recognizer->tasks.at(index); }

    // Moves the clock once `sleepers` timers sleep on it; runs what a timer that fires posts.
    void advance(std::chrono::nanoseconds by, int sleepers = 1) {
        // Timers begin to sleep on their own threads. Moving the clock before they do could let
        // them miss the step, and the test would depend on scheduling.
        clock.waitForSleepers(sleepers);
        clock.advance(by);
    }
    void advanceAndFire(std::chrono::nanoseconds by, int sleepers = 1) {
        advance(by, sleepers);
        // A failed ASSERT returns from this helper only; the script that called it goes on.
        ASSERT_TRUE(queue.runNext()) << "no timer fired";
    }
    // Gives a timer that should not fire the chance to do so anyway.
    void advanceQuietly(std::chrono::nanoseconds by, int sleepers = 1) {
        advance(by, sleepers);
        // That something does not happen cannot be waited for, so a timer that wrongly woke gets
        // 20 ms of real time to post its job.
        std::this_thread::sleep_for(20ms);
        queue.runPending();
    }
    // Takes the task explicitly, so that scripts can also report through the task of an earlier
    // dictation.
    void send(FakeTask& task, RecognitionReport report) {
        task.send(std::move(report));
        queue.runPending();
    }
};

// End state of a session. The defaulted constructor lets a row name only its leading values: {}
// means nothing delivered, not listening, no owner and no error.
struct Expected {
    Expected(std::vector<std::string> delivered = {}, bool listening = false, std::optional<std::string> owner = {},
             std::optional<std::string> error = {})
        : delivered(std::move(delivered)), listening(listening), owner(std::move(owner)), error(std::move(error)) {}

    std::vector<std::string> delivered;
    bool listening;
    std::optional<std::string> owner;
    std::optional<std::string> error;
};

struct SessionCase {
    // Becomes part of the gtest test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::function<void(Harness&)> script;
    Expected expected;
    // Last and defaulted, so only a row that wants no recogniser has to mention it.
    bool withRecognizer = true;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// SessionCase.
void PrintTo(const SessionCase& row, std::ostream* out) { *out << row.name; }

class Session : public ::testing::TestWithParam<SessionCase> {};

// Each row runs on a fresh Harness. The four checks are EXPECTs, so one run shows every part of
// the end state that differs, even when an ASSERT ended the script early.
TEST_P(Session, EndsAsExpected) {
    const SessionCase& row = GetParam();
    Harness h(row.withRecognizer);
    row.script(h);
    EXPECT_EQ(h.delivered, row.expected.delivered);
    EXPECT_EQ(h.speech->listening(), row.expected.listening);
    EXPECT_EQ(h.speech->owner(), row.expected.owner);
    EXPECT_EQ(h.speech->error(), row.expected.error);
}

// The rows fix three times: 6 s of silence before any text, between 1.5 s and 1.6 s of silence
// after the last changed text, and 1.5 s of grace for a final result after the microphone stopped.
// Changing one of them in SpeechInput means changing the steps here too.
INSTANTIATE_TEST_SUITE_P(
    SpeechInput, Session,
    ::testing::Values(
        SessionCase{"silence_ends_after_six_seconds_without_callback",
                    [](Harness& h) {
                        h.start("a");
                        ASSERT_TRUE(h.speech->listening());
                        // Stops 100 ms short of the six seconds; the next step completes them.
                        h.advanceQuietly(5900ms);
                        EXPECT_TRUE(h.audio.isRunning());
                        h.advanceAndFire(100ms);
                        EXPECT_FALSE(h.audio.isRunning());
                        EXPECT_EQ(h.task().audioEnds, 1);
                        EXPECT_TRUE(h.speech->listening()) << "the grace period runs";
                        // No final came within the grace period, so the recognition is cancelled.
                        // There was no text, so the callback is not called.
                        h.advanceAndFire(1500ms);
                        EXPECT_TRUE(h.task().cancelled);
                    },
                    {}},
        SessionCase{"changed_partial_rearms_the_short_silence",
                    [](Harness& h) {
                        h.start("a");
                        // One of the six seconds has passed when the first text replaces the long
                        // timer with the short one.
                        h.advanceQuietly(1s);
                        h.send(h.task(), {"Hallo", false, false});
                        EXPECT_EQ(h.speech->transcript(), "Hallo");
                        h.advanceQuietly(1500ms);
                        EXPECT_TRUE(h.audio.isRunning());
                        h.send(h.task(), {"Hallo Welt", false, false});
                        // Now 3000 ms after the first text but only 1500 ms after the second. A
                        // timer still counting from the first would have stopped the microphone at
                        // 1600 ms.
                        h.advanceQuietly(1500ms);
                        EXPECT_TRUE(h.audio.isRunning()) << "the second change re-armed the timer";
                        // 1500 ms plus 100 ms since the second text: the short silence is over.
                        h.advanceAndFire(100ms);
                        EXPECT_FALSE(h.audio.isRunning());
                        // Arrives within the grace period and delivers without waiting for its
                        // end.
                        h.send(h.task(), {"Hallo Welt", true, false});
                    },
                    {{"a:Hallo Welt"}}},
        SessionCase{"identical_partial_does_not_rearm",
                    [](Harness& h) {
                        h.start("a");
                        h.send(h.task(), {"Hallo", false, false});
                        h.advanceQuietly(1s);
                        h.send(h.task(), {"Hallo", false, false});
                        // 1000 ms plus 600 ms since the first report. Had the repeated text
                        // re-armed the timer, only 600 ms would count, nothing would fire and
                        // runNext would time out.
                        h.advanceAndFire(600ms);
                        EXPECT_FALSE(h.audio.isRunning());
                        // No final arrives, so the end of the grace period delivers the last
                        // partial.
                        h.advanceAndFire(1500ms);
                    },
                    {{"a:Hallo"}}},
        SessionCase{"whitespace_only_transcript_delivers_nothing",
                    [](Harness& h) {
                        h.start("a");
                        // U+3000 is the ideographic space: trimming has to know more than ASCII
                        // blanks, or this text would be delivered.
                        h.send(h.task(), {" \n\t\u3000 ", false, false});
                        h.speech->stop();
                        h.advanceAndFire(1500ms);
                        EXPECT_EQ(h.speech->transcript(), " \n\t\u3000 ") << "kept until the next start";
                    },
                    {}},
        SessionCase{"stop_twice_delivers_once",
                    [](Harness& h) {
                        h.start("a");
                        h.send(h.task(), {" Test\n", false, false});
                        h.speech->stop();
                        h.speech->stop();
                        EXPECT_EQ(h.task().audioEnds, 2);
                        // Two sleepers, because both calls to stop leave a grace timer on the
                        // clock.
                        h.advance(1500ms, 2);
                        ASSERT_TRUE(h.queue.runNext());
                        // runNext returns after the first timer's job; the pause lets the second
                        // one post as well, which must not deliver again.
                        std::this_thread::sleep_for(20ms);
                        h.queue.runPending();
                    },
                    {{"a:Test"}}},
        SessionCase{"final_before_grace_ends_at_once",
                    [](Harness& h) {
                        h.start("a");
                        h.send(h.task(), {"Ablegen", false, false});
                        h.speech->stop();
                        // The final text replaces the partial, so the full stop is part of what is
                        // delivered.
                        h.send(h.task(), {"Ablegen.", true, false});
                        EXPECT_FALSE(h.speech->listening());
                        EXPECT_EQ(h.delivered.size(), 1u);
                        // The grace timer of the stop still sleeps on the clock. Its end must not
                        // add a second delivery.
                        h.advanceQuietly(1500ms);
                    },
                    {{"a:Ablegen."}}},
        SessionCase{"recognition_error_ends_like_a_final",
                    [](Harness& h) {
                        h.start("a");
                        h.send(h.task(), {"Öffnen", false, false});
                        // A failed report carries no text. The last partial is delivered at once,
                        // and error() stays empty because the dictation did yield something.
                        h.send(h.task(), {std::nullopt, false, true});
                    },
                    {{"a:Öffnen"}}},
        SessionCase{"stop_while_authorising_does_nothing",
                    [](Harness& h) {
                        h.recognizer->holdAuthorization = true;
                        h.start("a");
                        // Nothing listens yet, so there is nothing to stop, and the pending start
                        // survives: once permission is given below, "a" is listening.
                        h.speech->stop();
                        h.queue.runPending();
                        EXPECT_FALSE(h.speech->listening());
                        EXPECT_EQ(h.audio.starts, 0);
                        h.recognizer->pendingAuthorizations.at(0)(true);
                        h.queue.runPending();
                    },
                    {{}, true, "a"}},
        SessionCase{"error_stays_until_the_next_start",
                    [](Harness& h) {
                        h.audio.available = false;
                        h.start("a");
                        EXPECT_TRUE(h.task().cancelled) << "the request is not kept";
                        // Zero sleepers: a failed start leaves no timer behind. The ten seconds
                        // show that the error does not expire.
                        h.advanceQuietly(10s, 0);
                        EXPECT_EQ(h.speech->error(), std::optional<std::string>(SpeechInput::kNoMicrophone));
                        h.recognizer->holdAuthorization = true;
                        h.start("b");
                        // The old error goes as soon as the new start is made, before its
                        // permission is answered.
                        EXPECT_EQ(h.speech->error(), std::nullopt);
                        h.audio.available = true;
                        // Index 0 belongs to "b": the request of "a" was answered directly and was
                        // not held.
                        h.recognizer->pendingAuthorizations.at(0)(false);
                        h.queue.runPending();
                    },
                    {{}, false, std::nullopt, SpeechInput::kNotAuthorized}},
        SessionCase{"no_recogniser_is_not_available",
                    [](Harness& h) {
                        h.start("a");
                        // Without a recogniser the start is refused before the microphone is
                        // touched.
                        EXPECT_EQ(h.audio.starts, 0);
                    },
                    {{}, false, std::nullopt, SpeechInput::kNotAvailable},
                    false},
        SessionCase{"failed_model_download_names_the_reason",
                    [](Harness& h) {
                        // The reason is appended to the general sentence, as the expected error
                        // shows.
                        h.recognizer->prepareFailure = "Keine Verbindung zum Server.";
                        h.start("a");
                    },
                    {{}, false, std::nullopt, "Spracherkennung ist gerade nicht verfügbar. Keine Verbindung zum Server."}},
        SessionCase{"owner_is_cleared_before_the_callback",
                    [](Harness& h) {
                        // Neither start value is what the callback should see, so a callback that
                        // never ran fails the checks below.
                        std::optional<std::string> ownerSeen = "unset";
                        bool listeningSeen = true;
                        // Starts directly and not through h.start, because this callback looks
                        // back into speech. Its text therefore carries no owner tag.
                        h.speech->start("a", [&](const std::string& text) {
                            ownerSeen = h.speech->owner();
                            listeningSeen = h.speech->listening();
                            h.delivered.push_back(text);
                        });
                        h.queue.runPending();
                        EXPECT_EQ(h.speech->owner(), std::optional<std::string>("a"));
                        h.send(h.task(), {"  Rechnung Telekom \n", true, false});
                        EXPECT_EQ(ownerSeen, std::nullopt);
                        EXPECT_FALSE(listeningSeen);
                    },
                    {{"Rechnung Telekom"}}},
        // Each dictation has its own generation: nothing of an earlier one reaches a later one.
        SessionCase{"grace_of_an_earlier_dictation_leaves_the_next_running",
                    [](Harness& h) {
                        h.start("a");
                        h.send(h.task(0), {"Eins", false, false});
                        h.speech->stop();
                        // Ends the first dictation while its grace timer keeps sleeping on the
                        // clock.
                        h.send(h.task(0), {"Eins", true, false});
                        h.start("b");
                        ASSERT_TRUE(h.speech->listening());
                        // The first dictation's grace period ends; the second's silence timer sleeps on.
                        h.advance(1500ms, 2);
                        // Real time for the old timer to wake. Whether it posts anything is left
                        // open; only its effect on "b" is checked.
                        std::this_thread::sleep_for(20ms);
                        h.queue.runPending();
                        EXPECT_TRUE(h.audio.isRunning());
                        EXPECT_EQ(h.task(1).audioEnds, 0);
                    },
                    {{"a:Eins"}, true, "b"}},
        SessionCase{"late_reports_of_a_cancelled_recognition_are_ignored",
                    [](Harness& h) {
                        h.start("a");
                        h.speech->stop();
                        h.advanceAndFire(1500ms);
                        EXPECT_TRUE(h.task(0).cancelled);
                        h.start("b");
                        h.send(h.task(1), {"Zwei", false, false});
                        // The recogniser still holds the old task, so its handler can be called
                        // although the recognition was cancelled. An accepted final would end the
                        // dictation of "b".
                        h.send(h.task(0), {"Alt", false, false});
                        h.send(h.task(0), {"Alt", true, false});
                        EXPECT_EQ(h.speech->transcript(), "Zwei");
                    },
                    {{}, true, "b"}},
        SessionCase{"second_start_abandons_a_live_recognition",
                    [](Harness& h) {
                        h.start("a");
                        h.send(h.task(0), {"Eins", false, false});
                        h.start("b");
                        EXPECT_TRUE(h.task(0).cancelled);
                        // The abandoned recognition still finishes, but "Eins" reaches neither
                        // callback and "b" goes on listening.
                        h.send(h.task(0), {"Eins", true, false});
                        ASSERT_TRUE(h.speech->listening());
                        h.send(h.task(1), {"Zwei", true, false});
                    },
                    {{"b:Zwei"}}},
        SessionCase{"second_start_while_authorising_begins_once",
                    [](Harness& h) {
                        h.recognizer->holdAuthorization = true;
                        h.start("a");
                        h.start("b");
                        // The older request is answered first. It must not begin a recognition for
                        // "b", or the second answer would make two.
                        h.recognizer->pendingAuthorizations.at(0)(true);
                        h.recognizer->pendingAuthorizations.at(1)(true);
                        h.queue.runPending();
                        EXPECT_EQ(h.recognizer->tasks.size(), 1u);
                        h.send(h.task(0), {"Zwei", true, false});
                    },
                    {{"b:Zwei"}}}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

TEST(SpeechInput, TapFeedsTheTaskItWasInstalledWith) {
    Harness h;
    h.start("a");
    h.audio.capture(1024);
    EXPECT_EQ(h.task().samples, 1024u);
    h.speech->stop();
    // The stop took the tap away at once, even though the grace period for the final result still
    // runs.
    h.audio.capture(1024);
    EXPECT_EQ(h.task().samples, 1024u) << "nothing reaches the task once the microphone stopped";
}

TEST(SpeechInput, DownloadProgressShowsInTheStatusUntilReady) {
    Harness h;
    std::vector<std::optional<std::string>> statuses;
    h.speech->observe([&](SpeechInput::Field field) {
        // Reads the value inside the notification, so the field has to be set before observers are
        // told.
        if (field == SpeechInput::Field::status) statuses.push_back(h.speech->status());
    });
    h.recognizer->downloadSteps = {0.0, 0.425, 1.0};
    h.start("a");
    // 0.425 shows as 42 %, not 43 %. The closing empty value is the status being cleared once the
    // model is ready.
    EXPECT_EQ(statuses, (std::vector<std::optional<std::string>>{"Sprachmodell wird geladen … 0 %",
                                                                 "Sprachmodell wird geladen … 42 %",
                                                                 "Sprachmodell wird geladen … 100 %", std::nullopt}));
    EXPECT_TRUE(h.speech->listening());
}

TEST(SpeechInput, ObserversHearEveryChangeOfAPublishedField) {
    Harness h;
    h.start("a");
    h.send(h.task(), {"Hallo", true, false});
    using F = SpeechInput::Field;
    // Listening falls before the owner is cleared. Status is absent because no download step was
    // configured, so it did not change.
    EXPECT_EQ(h.changes, (std::vector<F>{F::owner, F::listening, F::transcript, F::listening, F::owner}));
}

TEST(SpeechInput, DestroyedWhileTimersAndReportsArePendingDoesNothingLater) {
    Harness h;
    h.start("a");
    h.speech->stop();
    // An own reference, used to report after SpeechInput is gone.
    auto task = h.recognizer->tasks.at(0);
    // Destroys SpeechInput in the middle of the grace period; it must cancel the recognition
    // itself.
    h.speech.reset();
    EXPECT_TRUE(task->cancelled);
    // The handler outlives the object it was made for. Neither this call nor a job it posts may
    // reach the destroyed SpeechInput.
    task->partial("spät");
    h.queue.runPending();
    EXPECT_TRUE(h.delivered.empty());
}

}  // namespace
}  // namespace fildor
