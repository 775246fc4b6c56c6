/*
 * Takes a document through text extraction, rule-based fields and a model analysis, handing each
 * stage to the update callback. The proposal step runs twice over the same profiles and history:
 * first with the rules' fields, whose top folder supplies example names for the model, then with
 * the final fields. The pool job wraps the plain run and turns an exception into a failed report.
 * Stop requests are checked after extraction and after analysis, so a cancelled run ends without a
 * further report.
 */
#include "app/Pipeline.h"

#include <algorithm>
#include <optional>

#include "app/FieldMerge.h"
#include "core/AppError.h"
#include "core/FileNaming.h"
#include "core/RuleExtractor.h"
#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

constexpr const char* kRunFailed = "Das Dokument konnte nicht verarbeitet werden";

std::string extractFirstPages(const std::filesystem::path& file) {
    return TextExtractor::text(file, TextExtractor::PageRange{1, 2}).get().text;
}

// The final fields' firma, typ and betreff, then all of their keywords.
std::vector<std::string> modelWords(const DocFields& fields) {
    std::vector<std::string> words{fields.firma, fields.typ, fields.betreff};
    words.insert(words.end(), fields.schlagworte.begin(), fields.schlagworte.end());
    return words;
}

// Only the top-ranked folder supplies examples, and an empty ranking must return early because
// front() needs an element. stem() drops just the last extension: "a.b.pdf" becomes "a.b".
std::vector<std::string> exampleNames(const std::vector<FolderCandidate>& ranking, std::size_t limit) {
    std::vector<std::string> names;
    if (ranking.empty()) return names;
    for (const std::string& name : FolderIndex::fileNames(ranking.front().url, limit))
        names.push_back(std::filesystem::path(name).stem().string());
    return names;
}

}  // namespace

// options has been moved from by the time pool_ is built, so the thread count is read from the
// member options_, which must stay declared before pool_.
Pipeline::Pipeline(FolderIndex& index, Store& store, AnalysisBackends& backends, Options options)
    : index_(index), store_(store), backends_(backends), options_(std::move(options)), pool_(options_.runThreads) {
    // Filled in before any run can be submitted, so a run can call the text source without testing
    // it.
    if (!options_.text) options_.text = extractFirstPages;
}

Pipeline::~Pipeline() = default;

Pipeline::Proposal Pipeline::propose(const DocFields& fields, const std::string& text,
                                     const std::vector<FolderProfile>& profiles,
                                     const std::vector<HistoryEntry>& history, const std::vector<std::string>& aiWords,
                                     const NamingScheme& configured) const {
    Proposal proposal;
    proposal.folders =
        Proposals::rank(fields, text, profiles, history, aiWords, options_.embedding, *options_.limits.clock);
    // Stays empty when no folder was ranked; the configured scheme is then used unchanged.
    std::optional<FolderCandidate> top;
    if (!proposal.folders.empty()) top = proposal.folders.front();
    // Always the scheme as configured, never one adapted before.
    proposal.scheme = Proposals::adapt(configured, top);
    proposal.emails = Proposals::recipientCandidates(fields.firma, text, store_, options_.contacts);
    return proposal;
}

void Pipeline::process(const std::filesystem::path& file, const PipelineConfig& config, const UpdateHandler& update,
                       std::stop_token stop) {
    update(PipelineUpdate{.status = ItemStatus::reading()});

    const std::string text = options_.text(file);
    // The text source receives no stop token, so a request made during extraction takes effect
    // only here.
    if (stop.stop_requested()) return;

    const DocFields rules = RuleExtractor::extract(text, options_.limits.clock->now());
    // Profiles and history are fetched once and serve both proposals, so the first and the final
    // ranking differ only through fields and model words.
    const std::vector<FolderProfile> profiles = index_.profiles();
    // The store's reads never throw: a failed read is an empty history.
    const std::vector<HistoryEntry> history = store_.history();

    // No model words exist yet; the empty list means no folder gets the bonus for matching them.
    const Proposal first = propose(rules, text, profiles, history, {}, config.scheme);
    update(PipelineUpdate{.status = ItemStatus::analyzing(),
                          .text = text,
                          .fields = rules,
                          .suggestions = std::vector<std::string>{first.scheme.render(rules)},
                          .folders = first.folders,
                          .emails = first.emails,
                          .source = AnalyzerSource::rules});

    // The examples must come from the rules' ranking, because the final ranking needs the model's
    // answer first.
    const std::vector<std::string> examples = exampleNames(first.folders, kExampleNames);

    DocFields finalFields = rules;
    AnalyzerSource source = AnalyzerSource::rules;
    // Text that is blank after trimming never reaches a model; the final report then carries the
    // rules' fields and the source rules.
    if (!text::trimSpacesAndLineBreaks(text::fromUtf8(text)).isEmpty()) {
        // Without an answer the rules' fields and source stay in place, so the run still ends in
        // ready instead of failing.
        if (auto answer = BackendChoice::runAI(text, examples, config, backends_, stop, options_.limits)) {
            finalFields = FieldMerge::merge(rules, answer->fields);
            source = answer->source;
        }
    }
    if (stop.stop_requested()) return;

    // The words come from the final fields even when no model answered, so this ranking can still
    // differ from the first one, which had no words.
    const Proposal last = propose(finalFields, text, profiles, history, modelWords(finalFields), config.scheme);
    std::vector<std::string> names{last.scheme.render(finalFields)};
    // The rendered name stays first. Proposals are compared after sanitizing, so those that become
    // equal appear once: a rendered "A" with proposals sanitized to "B", "A", "B" gives "A", "B".
    for (const std::string& proposal : finalFields.namensvorschlaege) {
        std::string name = FileNaming::sanitize(proposal);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    update(PipelineUpdate{.status = ItemStatus::ready(),
                          .text = text,
                          .fields = finalFields,
                          .suggestions = std::move(names),
                          .folders = last.folders,
                          .emails = last.emails,
                          .source = source});
}

std::shared_ptr<RunPool::Run> Pipeline::start(std::filesystem::path file, PipelineConfig config, UpdateHandler update) {
    return pool_.submit([this, file = std::move(file), config = std::move(config),
                         update = std::move(update)](std::stop_token stop) {
        // A run that throws (a failing reader, memory running out) must not leave its item at
        // "Liest Text…" or "Analysiert…": it ends with a failure the item shows.
        std::optional<std::string> failure;
        try {
            process(file, config, update, stop);
        } catch (const AppError& error) {
            // An error described as "X" reads "Das Dokument konnte nicht verarbeitet werden (X).";
            // other exceptions get the same sentence without the brackets.
            failure = kRunFailed + std::string(" (") + error.description() + ").";
        } catch (...) {
            failure = std::string(kRunFailed) + ".";
        }
        // An exception thrown after cancellation is dropped too, so a cancelled run does not
        // report failed.
        if (!failure || stop.stop_requested()) return;
        try {
            update(PipelineUpdate{.status = ItemStatus::failed(std::move(*failure))});
        } catch (...) {
            // The receiver itself failed; the pool's thread must go on.
        }
    });
}

}  // namespace fildor
