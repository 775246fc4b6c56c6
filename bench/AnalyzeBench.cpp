// `fildor-bench analyze [--roots DIR...] [--db FILE] [--mode Lokal|API] [--engine auto|foundation|rules]
// FILE...`: the real document pipeline, one document after the other. Prints every report of a
// run as one line: status, milliseconds since the run started, and from the second report on the
// fields, name proposals, top folders with scores, recipients and the source of the fields.
// The API key comes from the environment variable FILDOR_BENCH_KEY only. Without --db the run
// uses an empty database in a temporary folder.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/TemporaryFolder.h"
#include "BenchCommand.h"
#include "BenchOutput.h"
#include "DocumentText.h"
#include "ai/LocalModelState.h"
#include "app/Pipeline.h"
#include "core/AppError.h"
#include "core/FolderIndex.h"
#include "core/NamingScheme.h"
#include "core/Store.h"
#include "core/UnicodeText.h"
#include "fildor/AnalysisWiring.h"

namespace fildor::bench {
namespace {

constexpr const char* kUsage =
    "analyze [--roots DIR...] [--db FILE] [--mode Lokal|API] [--engine auto|foundation|rules] FILE...";

nlohmann::ordered_json reportJson(const std::string& file, const PipelineUpdate& update, double milliseconds) {
    nlohmann::ordered_json line{{"bench", "analyze"},
                        {"file", file},
                        {"status", update.status.label()},
                        {"ms", milliseconds}};
    if (update.text) line["text_chars"] = text::graphemeCount(text::fromUtf8(*update.text));
    if (update.fields) line["fields"] = fieldsJson(*update.fields);
    if (update.suggestions) line["names"] = *update.suggestions;
    if (update.folders) {
        nlohmann::ordered_json folders = nlohmann::ordered_json::array();
        for (const auto& folder : *update.folders) folders.push_back({{"path", folder.id()}, {"score", folder.score}});
        line["folders"] = folders;
    }
    if (update.emails) line["recipients"] = *update.emails;
    if (update.source) line["source"] = std::string(analyzersources::rawValue(*update.source));
    return line;
}

using ScratchFolder = testing::TemporaryFolder;

int run(const std::vector<std::string>& args) {
    std::vector<std::string> roots;
    std::optional<std::filesystem::path> db;
    PipelineConfig config;
    std::vector<std::filesystem::path> documents;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--roots") {
            // The folders that follow; the first argument after them that is no folder is a document.
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                std::error_code error;
                if (!roots.empty() && !std::filesystem::is_directory(args[i + 1], error)) break;
                roots.push_back(std::filesystem::absolute(args[++i]).lexically_normal().string());
                while (roots.back().size() > 1 && roots.back().back() == '/') roots.back().pop_back();
            }
        } else if (arg == "--db" && i + 1 < args.size()) {
            db = args[++i];
        } else if (arg == "--mode" && i + 1 < args.size()) {
            const auto mode = aimodes::fromRaw(args[++i]);
            if (!mode) {
                std::cerr << "unknown mode: " << args[i] << " (Lokal or API)\nusage: fildor-bench " << kUsage << "\n";
                return 2;
            }
            config.mode = *mode;
        } else if (arg == "--engine" && i + 1 < args.size()) {
            config.engine = args[++i];
        } else if (arg.rfind("--", 0) == 0) {
            std::cerr << "usage: fildor-bench " << kUsage << "\n";
            return 2;
        } else {
            documents.emplace_back(arg);
        }
    }
    if (documents.empty()) {
        std::cerr << "usage: fildor-bench " << kUsage << "\n";
        return 2;
    }
    if (const char* key = std::getenv("FILDOR_BENCH_KEY")) config.apiKey = key;

    ScratchFolder scratch;
    std::unique_ptr<Store> store;
    try {
        store = std::make_unique<Store>(db ? *db : scratch.path() / Store::kFileName);
    } catch (const AppError& error) {
        printLine({{"bench", "analyze"}, {"error", error.description()}});
        return 1;
    }

    FolderIndex index;
    if (!roots.empty()) {
        index.setRoots(roots);
        index.rebuildNow();
    }

    // The back ends as the program wires them. Without network the model download fails at once
    // (a short connection limit here), and the run falls back as a user's would.
    HubDownloader::Options hub = AnalysisWiring::defaultHub();
    hub.connectTimeout = std::chrono::seconds(5);
    hub.stallTimeout = std::chrono::seconds(15);
    AnalysisWiring analysis(hub);
    LocalModelState& modelState = analysis.modelState();
    // The pipeline's own text source, and ".txt" files as they stand.
    Pipeline::Options options;
    options.text = [](const std::filesystem::path& file) {
        try {
            return documentText(file);
        } catch (const std::exception&) {
            return std::string();  // unreadable, as the pipeline takes it
        }
    };
    Pipeline pipeline(index, *store, analysis.backends(), options);

    for (const auto& document : documents) {
        const auto started = std::chrono::steady_clock::now();
        std::mutex output;
        pipeline.process(document, config, [&](const PipelineUpdate& update) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::lock_guard lock(output);
            printOrderedLine(reportJson(document.string(), update, ms));
        });
    }
    const auto phase = modelState.phase();
    if (phase.kind() == LocalModelState::Phase::Kind::failed) {
        printLine({{"bench", "analyze_local_model"}, {"model", modelState.pick().id}, {"error", phase.message()}});
    }
    return 0;
}

const bool registered = registerCommand("analyze", kUsage, run);

}  // namespace
}  // namespace fildor::bench
