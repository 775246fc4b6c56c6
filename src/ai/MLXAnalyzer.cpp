/*
 * Runs every model load and request on one worker thread, so that they happen strictly one after
 * another. Public calls wrap their work in a job, queue it through runOnWorker() and block until
 * the worker has finished it or a stop removes it from its turn. The model is loaded by the first
 * job that needs it and kept for later ones, with the load phase published through the shared
 * state. Analysis replies are bound by a JSON schema and decoded into fields; answers to questions
 * are free text.
 */
#include "ai/MLXAnalyzer.h"

#include <exception>
#include <utility>

#include "ai/AnalysisJSON.h"
#include "core/DocSearch.h"
#include "ai/Prompt.h"
#include "core/AppError.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

constexpr std::string_view kAnalysisInstructions =
    "Du extrahierst Felder aus deutschen Dokumenten und antwortest nur mit gültigem JSON.";

// These eight names are also the keys of the two bound tables below, so a renamed field must
// change in all three places.
constexpr std::string_view kAnalysisSuffix =
    "\nAntworte ausschließlich mit einem JSON-Objekt mit den Feldern datum, absender_firma, dokumenttyp, betreff, "
    "betrag, kundennr, schlagworte, namensvorschlaege. Kein weiterer Text.";

// Bounds of the sampled answer, in characters. Generous for real documents (a subject has at
// most six words, three name proposals, up to eight keywords) and small enough that the
// whole object fits in the 700-token limit.
constexpr struct {
    const char* key;
    int maxLength;
} kTextBounds[] = {
    {"datum", 10}, {"absender_firma", 80}, {"dokumenttyp", 40}, {"betreff", 80}, {"betrag", 30}, {"kundennr", 30},
};
// List items add up to 8 × 40 + 3 × 100 = 620 characters, on top of 270 for the text fields above:
// at most 890 before keys and punctuation.
constexpr struct {
    const char* key;
    int maxItems;
    int maxLength;
} kListBounds[] = {
    {"schlagworte", 8, 40},
    {"namensvorschlaege", 3, 100},
};

}  // namespace

// Shared by the waiting caller and the worker, so it outlives whichever lets go first. `mutex`
// guards `state`, which decides between them: a queued job becomes either running or abandoned,
// never both.
struct MLXAnalyzer::Job {
    std::function<void(std::stop_token)> body;
    std::stop_token stop;
    std::mutex mutex;
    std::condition_variable_any changed;
    enum class State { queued, running, done, abandoned } state = State::queued;
    bool ran = false;
};

MLXAnalyzer::MLXAnalyzer(LocalModelState& state, std::shared_ptr<LocalModelLoader> loader)
    : state_(state), loader_(std::move(loader)), worker_([this] { workerLoop(); }) {}

// Waits for a running job to end by itself, since no stop is requested here. Jobs still queued are
// drained unrun, which releases their callers with a cancellation.
MLXAnalyzer::~MLXAnalyzer() {
    {
        std::lock_guard lock(queueMutex_);
        closing_ = true;
    }
    queueChanged_.notify_all();
    worker_.join();
}

void MLXAnalyzer::workerLoop() {
    for (;;) {
        std::shared_ptr<Job> job;
        bool closing = false;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // An empty queue ends the wait only when closing, so the thread exits after the last
            // job has been settled.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            closing = closing_;
        }
        {
            std::lock_guard lock(job->mutex);
            if (job->state == Job::State::abandoned) continue;
            job->state = Job::State::running;
        }
        // A job still queued when the analyzer goes away ends as cancelled without running.
        if (!closing) {
            // Runs without the job's mutex, so the caller can wake on a stop meanwhile. `ran` is
            // set before `state` becomes done under the mutex, which makes it readable to the
            // caller afterwards.
            job->body(job->stop);
            job->ran = true;
        }
        {
            std::lock_guard lock(job->mutex);
            job->state = Job::State::done;
        }
        job->changed.notify_all();
    }
}

// Must not be called from the worker itself: a job that queued another and waited for it would
// block the only thread able to run it. The same holds for phase listeners, which loadOnWorker()
// calls on that thread.
void MLXAnalyzer::runOnWorker(const std::function<void(std::stop_token)>& body, std::stop_token stop) {
    if (stop.stop_requested()) throw AppError::cancelled();

    std::exception_ptr failure;
    auto job = std::make_shared<Job>();
    job->stop = stop;
    // Refers to the caller's stack, which is sound because the caller leaves only once the job is
    // done or abandoned. Exceptions are carried across to be rethrown there instead of ending the
    // worker thread.
    job->body = [&body, &failure](std::stop_token token) {
        try {
            body(token);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    {
        std::lock_guard lock(queueMutex_);
        if (closing_) throw AppError::cancelled();
        queue_.push_back(job);
    }
    queueChanged_.notify_all();

    std::unique_lock lock(job->mutex);
    // Returns on completion or on a stop request, so the state has to be checked afterwards.
    job->changed.wait(lock, stop, [&] { return job->state == Job::State::done; });
    if (job->state == Job::State::queued) {
        // Stopped while waiting for its turn: the worker will skip it.
        job->state = Job::State::abandoned;
        throw AppError::cancelled();
    }
    // Running: the body sees the same stop token and ends promptly.
    job->changed.wait(lock, [&] { return job->state == Job::State::done; });
    if (!job->ran) throw AppError::cancelled();
    if (failure) std::rethrow_exception(failure);
}

// Called only inside jobs, so `container_` needs no lock. A failed load leaves it empty, and the
// next job tries again with the pick current at that time.
std::shared_ptr<LocalChatModel> MLXAnalyzer::loadOnWorker(std::stop_token stop) {
    if (container_) return container_;

    const LocalModelChoice::Pick pick = state_.pick();
    state_.setPhase(LocalModelState::Phase::loading(0));
    try {
        auto model = loader_->load(
            pick, [this](double fraction) { state_.setPhase(LocalModelState::Phase::loading(fraction)); }, stop);
        if (!model) throw AppError("llm", 1, "Das lokale Modell konnte nicht geladen werden.");
        container_ = std::move(model);
    } catch (const AppError& error) {
        state_.setPhase(LocalModelState::Phase::failed(error.description()));
        throw;
    } catch (const std::exception& error) {
        state_.setPhase(LocalModelState::Phase::failed(error.what()));
        throw;
    }
    state_.setPhase(LocalModelState::Phase::ready());
    return container_;
}

std::shared_ptr<LocalChatModel> MLXAnalyzer::ensureLoaded(std::stop_token stop) {
    std::shared_ptr<LocalChatModel> model;
    runOnWorker([&](std::stop_token token) { model = loadOnWorker(token); }, stop);
    return model;
}

DocFields MLXAnalyzer::analyze(std::string_view text, const std::vector<std::string>& examples,
                               std::stop_token stop) {
    DocFields fields;
    // Loading and responding share one job, so no other request can come between them. The
    // captured views stay valid because this call blocks until the job is over.
    runOnWorker(
        [&](std::stop_token token) {
            auto model = loadOnWorker(token);
            const std::string reply = model->respond(analysisRequest(text, examples), token);
            fields = AnalysisJSON::decode(cutJsonObject(reply)).fields();
        },
        stop);
    return fields;
}

std::string MLXAnalyzer::answer(std::string_view question, std::string_view context, std::stop_token stop) {
    std::string reply;
    runOnWorker(
        [&](std::stop_token token) {
            auto model = loadOnWorker(token);
            reply = model->respond(answerRequest(question, context), token);
        },
        stop);
    // Trimmed on the calling thread, after the worker is free for the next job.
    return text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(reply)));
}

ChatRequest MLXAnalyzer::analysisRequest(std::string_view text, const std::vector<std::string>& examples) {
    ChatRequest request;
    request.instructions = std::string(kAnalysisInstructions);
    request.message = Prompt::build(text, examples);
    request.message += kAnalysisSuffix;
    request.parameters = GenerationParameters{};
    request.parameters.maxTokens = 700;
    request.parameters.temperature = 0.1;
    request.responseSchema = boundedAnalysisSchema();
    return request;
}

// Leaves `responseSchema` unset, so the reply is not forced into JSON.
ChatRequest MLXAnalyzer::answerRequest(std::string_view question, std::string_view context) {
    ChatRequest request;
    request.instructions = std::string(DocSearch::answerInstructions);
    request.message = "Quellen:\n";
    request.message += context;
    request.message += "\n\nFrage: ";
    request.message += question;
    request.parameters = GenerationParameters{};
    request.parameters.maxTokens = 300;
    request.parameters.temperature = 0.2;
    return request;
}

nlohmann::json MLXAnalyzer::boundedAnalysisSchema() {
    nlohmann::json schema = Prompt::schema();
    auto& properties = schema["properties"];
    // operator[] creates what is missing, so a key unknown to the schema would silently add a
    // property instead of failing.
    for (const auto& bound : kTextBounds) properties[bound.key]["maxLength"] = bound.maxLength;
    for (const auto& bound : kListBounds) {
        properties[bound.key]["maxItems"] = bound.maxItems;
        properties[bound.key]["items"]["maxLength"] = bound.maxLength;
    }
    return schema;
}

// Keeps everything from the first "{" to the last "}", so nested objects survive: `Hier:
// {"a":{"b":1}} Ende` gives `{"a":{"b":1}}`. The cut does not check that the braces balance; a
// reply without both, or with the last "}" before the first "{", throws.
std::string MLXAnalyzer::cutJsonObject(std::string_view reply) {
    const auto open = reply.find('{');
    const auto close = reply.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        throw AppError::cannotParseResponse();
    }
    return std::string(reply.substr(open, close - open + 1));
}

}  // namespace fildor
