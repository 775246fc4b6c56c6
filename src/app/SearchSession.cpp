#include "app/SearchSession.h"

#include "ai/WithTimeout.h"
#include "app/AppState.h"
#include "core/AppError.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

constexpr const char* kUnknownFailure = "Die Anfrage ist fehlgeschlagen.";

bool mentionsSecret(const std::string& text, const std::string& apiKey) {
    if (!apiKey.empty() && text.find(apiKey) != std::string::npos) return true;
    const std::string lowered = text::lowerUtf8(text);
    return lowered.find("authorization") != std::string::npos || lowered.find("bearer") != std::string::npos;
}

}  // namespace

SearchSession::SearchSession(Parts parts) : p_(std::move(parts)) {}

SearchSession::~SearchSession() {
    if (timer_ != 0) p_.timers.cancel(timer_);
}

std::string SearchSession::trimmed(const std::string& value) {
    return text::toUtf8(text::trimSpaces(text::fromUtf8(value)));
}

std::string SearchSession::failureText(const std::exception_ptr& error, const std::string& apiKey) {
    std::string description = kUnknownFailure;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AppError& failure) {
        description = failure.isTimedOut() ? AppState::kTimedOut : failure.description();
    } catch (...) {
        description = kUnknownFailure;
    }
    if (mentionsSecret(description, apiKey)) description = kUnknownFailure;
    return "Keine Antwort möglich (" + description + "). Die Treffer unten passen am besten.";
}

void SearchSession::setAnswer(std::optional<std::string> answer) {
    if (answer == answer_) return;
    answer_ = std::move(answer);
    emit p_.state.answerChanged();
}

void SearchSession::search(const std::string& text) {
    query_ = text;
    emit p_.state.queryChanged();
    setAnswer(std::nullopt);
    if (timer_ != 0) p_.timers.cancel(timer_);
    timer_ = 0;
    const std::uint64_t generation = ++generation_;

    const std::string t = trimmed(text);
    if (t.empty()) {
        if (!fuzzyHits_.empty()) {
            fuzzyHits_.clear();
            emit p_.state.fuzzyHitsChanged();
        }
        if (!docHits_.empty()) {
            docHits_.clear();
            emit p_.state.docHitsChanged();
        }
        return;
    }
    timer_ = p_.timers.after(p_.timings.searchDelay, [this, generation, t] {
        timer_ = 0;
        if (generation != generation_) return;
        p_.background.run<SearchResults>(
            [finder = p_.finder, t](std::stop_token stop) {
                try {
                    return finder(t, stop);
                } catch (...) {
                    return SearchResults{};
                }
            },
            [this, generation](SearchResults results) {
                if (generation != generation_) return;
                fuzzyHits_ = std::move(results.folders);
                emit p_.state.fuzzyHitsChanged();
                lastCandidates_ = std::move(results.candidates);
                docHits_ = std::move(results.hits);
                emit p_.state.docHitsChanged();
            });
    });
}

void SearchSession::ask() {
    const std::string t = trimmed(query_);
    if (t.empty() || docHits_.empty() || answering_) return;
    const std::string context = DocSearch::context(docHits_, lastCandidates_, DocSearch::kContextCharacters);
    Question question{t, context, p_.settings.mode(), p_.settings.apiModel()};

    answering_ = true;
    emit p_.state.answeringChanged();
    setAnswer(std::nullopt);

    if (question.mode == AIMode::api && p_.settings.apiKeyBeingRead()) {
        waitingForKey_ = std::move(question);
        return;
    }
    send(question);
}

void SearchSession::keyKnown() {
    if (auto question = std::exchange(waitingForKey_, std::nullopt)) send(*question);
}

void SearchSession::keyNoLongerNeeded() {
    if (auto question = std::exchange(waitingForKey_, std::nullopt)) {
        question->mode = AIMode::local;
        send(*question);
    }
}

void SearchSession::send(const Question& question) {
    const std::string& t = question.text;
    const std::string& context = question.context;
    const AIMode mode = question.mode;
    const std::string& apiModel = question.apiModel;
    const std::string apiKey = p_.settings.apiKey();
    if (mode == AIMode::api && apiKey.empty()) {
        const auto missing = std::make_exception_ptr(AppError("Fildor", 1, AppState::kMissingKey));
        finishAnswer(t, Outcome{std::nullopt, failureText(missing, apiKey)});
        return;
    }
    AnswerBackends& answers = p_.answers;
    const Clock& clock = p_.clock;
    const double localLimit = p_.timings.localAnswerSeconds;
    p_.background.run<Outcome>(
        [&answers, &clock, mode, apiKey, apiModel, t, context, localLimit](std::stop_token stop) {
            try {
                if (mode == AIMode::api) return Outcome{answers.openAI(apiKey, apiModel, t, context, stop), {}};
                return Outcome{withTimeout(
                                   localLimit,
                                   [&](std::stop_token inner) { return answers.local(t, context, inner); }, stop,
                                   clock),
                               {}};
            } catch (...) {
                return Outcome{std::nullopt, failureText(std::current_exception(), apiKey)};
            }
        },
        [this, t](Outcome outcome) { finishAnswer(t, outcome); });
}

void SearchSession::finishAnswer(const std::string& asked, const Outcome& outcome) {
    if (trimmed(query_) == asked) setAnswer(outcome.answer ? *outcome.answer : outcome.failure);
    answering_ = false;
    emit p_.state.answeringChanged();
}

}  // namespace fildor
