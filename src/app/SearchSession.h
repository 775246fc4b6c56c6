#pragma once
// The panel's search field: every change of the text searches folders by name and filed documents
// by content after a short quiet time (only the last of rapid changes runs), and Return answers the
// text as a question from the best documents, through OpenAI in API mode or the local model.
// An answer is shown only while the trimmed text is still the one that was asked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/AnswerBackends.h"
#include "app/AppSettings.h"
#include "app/AppTimings.h"
#include "app/Background.h"
#include "app/MainTimers.h"
#include "core/Clock.h"
#include "core/DocSearch.h"

namespace fildor {

class AppState;
struct SearchResults;

class SearchSession {
public:
    // The heavy part of one search, on a worker: folders, candidates and ranked hits for the text.
    using Finder = std::function<SearchResults(const std::string& text, std::stop_token stop)>;

    struct Parts {
        AppState& state;
        AppSettings& settings;
        AnswerBackends& answers;
        MainTimers& timers;
        Background& background;
        const Clock& clock;
        const AppTimings& timings;
        Finder finder;
    };

    explicit SearchSession(Parts parts);
    ~SearchSession();

    void search(const std::string& text);
    // In API mode while the key is still being read, the question waits for keyKnown().
    void ask();
    // The key has been read (or assigned): a question that waited for it is sent now.
    void keyKnown();
    // Switched to local answers while the key is unknown: a question that waited for it is
    // answered locally now.
    void keyNoLongerNeeded();

    const std::string& query() const { return query_; }
    const std::vector<std::filesystem::path>& fuzzyHits() const { return fuzzyHits_; }
    const std::vector<DocHit>& docHits() const { return docHits_; }
    const std::vector<DocCandidate>& lastCandidates() const { return lastCandidates_; }
    const std::optional<std::string>& answer() const { return answer_; }
    bool answering() const { return answering_; }

    // Spaces and tabs (the Unicode space separators) removed at both ends; line breaks stay.
    static std::string trimmed(const std::string& text);
    // The answer line for a failed question; never carries the key or a request header.
    static std::string failureText(const std::exception_ptr& error, const std::string& apiKey);

private:
    struct Outcome {
        std::optional<std::string> answer;
        std::string failure;
    };
    struct Question {
        std::string text;
        std::string context;
        AIMode mode;
        std::string apiModel;
    };

    void send(const Question& question);

    void setAnswer(std::optional<std::string> answer);
    void finishAnswer(const std::string& asked, const Outcome& outcome);

    Parts p_;
    std::string query_;
    std::vector<std::filesystem::path> fuzzyHits_;
    std::vector<DocHit> docHits_;
    std::vector<DocCandidate> lastCandidates_;
    std::optional<std::string> answer_;
    bool answering_ = false;
    // Asked in API mode while the key was being read.
    std::optional<Question> waitingForKey_;
    // Each search call starts a new generation; a result of an older one is dropped.
    std::uint64_t generation_ = 0;
    MainTimers::Id timer_ = 0;
};

}  // namespace fildor
