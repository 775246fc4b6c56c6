#pragma once
// Turns one document file into everything the review card needs: its text, its fields, name
// proposals, ranked target folders and recipients. It reports three times: that it reads, a first
// proposal from the fixed rules alone, and the final proposal after the model's analysis.
// Runs share nothing but the folder index, the store and the back ends, so several run at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/AnalysisBackends.h"
#include "app/BackendChoice.h"
#include "app/PipelineConfig.h"
#include "app/PipelineUpdate.h"
#include "app/Proposals.h"
#include "core/RunPool.h"
#include "core/FolderIndex.h"
#include "core/SentenceEmbedding.h"
#include "core/Store.h"

namespace fildor {

// The text of the document's pages 1 to 2; never throws (an unreadable file gives "").
using PipelineTextSource = std::function<std::string(const std::filesystem::path& file)>;

struct PipelineOptions {
    // The local model's limit and the clock (also for "now" in the rules and the ranking).
    BackendChoice::Limits limits{};
    // May be null: the ranking then works from word overlap and history alone.
    const SentenceEmbedding* embedding = &SentenceEmbedding::standard();
    Proposals::ContactLookup contacts{};
    // Without one, the text extractor reads pages 1 to 2.
    PipelineTextSource text{};
    std::size_t runThreads = RunPool::kDefaultThreads;
};

class Pipeline {
public:
    // Called from the run's thread; must return quickly (hand the report on, do not apply it).
    using UpdateHandler = std::function<void(const PipelineUpdate&)>;
    using TextSource = PipelineTextSource;

    static constexpr std::size_t kExampleNames = 8;

    using Options = PipelineOptions;

    // All three must outlive the pipeline.
    Pipeline(FolderIndex& index, Store& store, AnalysisBackends& backends, Options options = {});
    // Cancels the runs still going and waits for them.
    ~Pipeline();

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // One run on the calling thread. Reports at most three times, in the order reading,
    // analyzing, ready; never reports a failure. When `stop` is requested it ends after the text
    // extraction or after the analysis without a further report.
    void process(const std::filesystem::path& file, const PipelineConfig& config, const UpdateHandler& update,
                 std::stop_token stop = {});

    // The same run as a job of the pipeline's own thread pool; cancel it through the handle. A run
    // that throws ends with a `failed` report carrying a German text (unless it was cancelled).
    std::shared_ptr<RunPool::Run> start(std::filesystem::path file, PipelineConfig config, UpdateHandler update);

private:
    struct Proposal {
        std::vector<FolderCandidate> folders;
        NamingScheme scheme;
        std::vector<std::string> emails;
    };
    Proposal propose(const DocFields& fields, const std::string& text, const std::vector<FolderProfile>& profiles,
                     const std::vector<HistoryEntry>& history, const std::vector<std::string>& aiWords,
                     const NamingScheme& configured) const;

    FolderIndex& index_;
    Store& store_;
    AnalysisBackends& backends_;
    Options options_;
    RunPool pool_;  // last: its runs end before the members above go away
};

}  // namespace fildor
