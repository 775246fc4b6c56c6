// `fildor-bench llm --model FILE.gguf [--threads N] FILE...`: the local model's document analysis
// with any GGUF file. One line for the load, then one line per document with prompt tokens,
// prompt and generation speed (tokens per second) and the fields. Documents are PDFs, pictures
// or plain text files (.txt).
//
// `fildor-bench llm --calibrate [--model FILE.gguf]... [--ram GB] [--threads N]`: the calibration
// that chooses the local model. One line per model with its measured speeds and the estimated
// seconds for a two-page letter, then one line with every row's estimate and the model the choice
// picks for the given memory (default: installed). Without --model it measures the smallest
// model from the hub cache (downloading it when missing), as the first start does. A file named
// like a row's GGUF file counts as that row's model.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchOutput.h"
#include "DocumentText.h"
#include "ai/AnalysisJSON.h"
#include "ai/HubDownloader.h"
#include "ai/LocalModelChoice.h"
#include "ai/MachineProfile.h"
#include "ai/MLXAnalyzer.h"
#include "core/AppError.h"
#include "llm/LlamaChatModel.h"

namespace fildor::bench {
namespace {


double perSecond(int tokens, double seconds) { return seconds > 0 ? tokens / seconds : 0; }

const LocalModelChoice::Row* rowOfFile(const std::filesystem::path& file) {
    for (const auto& row : LocalModelChoice::rows()) {
        if (row.pick.file == file.filename().string()) return &row;
    }
    return nullptr;
}

int calibrate(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> models;
    LlamaChatModel::Options options;
    double ramGB = LocalModelChoice::installedMemoryGB();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--calibrate") continue;
        if (args[i] == "--model" && i + 1 < args.size()) {
            models.emplace_back(args[++i]);
        } else if (args[i] == "--ram" && i + 1 < args.size()) {
            ramGB = decimalNumber(args[++i], "--ram");
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            options.threads = wholeNumber(args[++i], "--threads", 1);
        } else {
            throw UsageError("llm --calibrate: unknown argument " + args[i]);
        }
    }
    const MachineProfile machine = MachineProfile::current();
    try {
        if (models.empty()) {
            const auto& probe = LocalModelChoice::smallest();
            models.push_back(HubDownloader().fetch(probe.id, "main", probe.file, nullptr, {}));
        }
    } catch (const AppError& error) {
        printLine({{"bench", "llm_calibrate"}, {"error", error.description()}});
        return 1;
    }

    LocalModelChoice::SpeedRecords measured;
    int failures = 0;
    for (const auto& model : models) {
        const LocalModelChoice::Row* row = rowOfFile(model);
        nlohmann::json line{{"bench", "llm_calibrate"},
                            {"model", model.string()},
                            {"row", row ? nlohmann::json(row->pick.label) : nlohmann::json()},
                            {"machine", machine.key()}};
        try {
            using Clock = std::chrono::steady_clock;
            const auto loadStart = Clock::now();
            const auto chat = LlamaChatModel::load(model, options, nullptr, {});
            const auto calibrationStart = Clock::now();
            const auto speed = chat->measureSpeed({});
            const auto end = Clock::now();
            line["threads"] = chat->threads();
            line["load_seconds"] = std::chrono::duration<double>(calibrationStart - loadStart).count();
            line["calibration_seconds"] = std::chrono::duration<double>(end - calibrationStart).count();
            if (!speed) throw AppError("llm", 9, "Die Geschwindigkeit ließ sich nicht messen.");
            line["prompt_tokens_per_s"] = speed->promptTokensPerSecond;
            line["answer_tokens_per_s"] = speed->answerTokensPerSecond;
            line["letter_seconds"] = LocalModelChoice::letterSeconds(*speed);
            if (row) measured[row->pick.id] = *speed;
        } catch (const AppError& error) {
            line["error"] = error.description();
            ++failures;
        }
        printLine(line);
    }

    nlohmann::json estimates = nlohmann::json::array();
    for (const auto& row : LocalModelChoice::rows()) {
        nlohmann::json entry{{"model", row.pick.label}, {"measured", measured.count(row.pick.id) > 0}};
        if (const auto speed = LocalModelChoice::estimate(row.pick, measured)) {
            const double seconds = LocalModelChoice::letterSeconds(*speed);
            entry["prompt_tokens_per_s"] = speed->promptTokensPerSecond;
            entry["answer_tokens_per_s"] = speed->answerTokensPerSecond;
            entry["letter_seconds"] = seconds;
            entry["fits"] = seconds <= LocalModelChoice::kLetterBudgetSeconds;
        }
        estimates.push_back(entry);
    }
    printLine({{"bench", "llm_choice"},
               {"ram_gb", ramGB},
               {"cores", machine.physicalCores},
               {"budget_seconds", LocalModelChoice::kLetterBudgetSeconds},
               {"memory_pick", LocalModelChoice::pick(ramGB).label},
               {"estimates", estimates},
               {"pick", LocalModelChoice::pick(ramGB, measured).label}});
    return failures == 0 ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), "--calibrate") != args.end()) return calibrate(args);
    std::filesystem::path model;
    LlamaChatModel::Options options;
    std::vector<std::filesystem::path> documents;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size()) {
            model = args[++i];
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            options.threads = wholeNumber(args[++i], "--threads", 1);
        } else {
            documents.emplace_back(args[i]);
        }
    }
    if (model.empty() || documents.empty()) {
        std::cerr << "usage: fildor-bench llm --model FILE.gguf [--threads N] FILE...\n";
        return 2;
    }

    const auto loadStart = std::chrono::steady_clock::now();
    std::shared_ptr<LlamaChatModel> chat;
    try {
        chat = LlamaChatModel::load(model, options, nullptr, {});
    } catch (const AppError& error) {
        printLine({{"bench", "llm_load"}, {"model", model.string()}, {"error", error.description()}});
        return 1;
    }
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    printLine({{"bench", "llm_load"},
               {"model", model.string()},
               {"bytes", std::filesystem::file_size(model)},
               {"seconds", loadSeconds}});

    int failures = 0;
    for (const auto& document : documents) {
        nlohmann::json line{{"bench", "llm_analyze"}, {"file", document.string()}};
        try {
            const ChatRequest request = MLXAnalyzer::analysisRequest(documentText(document), {});
            const LlamaChatModel::Generation generation = chat->generate(request, {});
            line["prompt_tokens"] = generation.promptTokens;
            line["generated_tokens"] = generation.generatedTokens;
            line["prompt_seconds"] = generation.promptSeconds;
            line["generation_seconds"] = generation.generationSeconds;
            line["prompt_tokens_per_s"] = perSecond(generation.promptTokens, generation.promptSeconds);
            line["generation_tokens_per_s"] = perSecond(generation.generatedTokens, generation.generationSeconds);
            const std::string object = MLXAnalyzer::cutJsonObject(generation.text);
            AnalysisJSON::decode(object);  // the contract holds
            line["fields"] = nlohmann::json::parse(object);
        } catch (const AppError& error) {
            line["error"] = error.description();
            ++failures;
        } catch (const std::exception& error) {
            line["error"] = error.what();
            ++failures;
        }
        printLine(line);
    }
    return failures == 0 ? 0 : 1;
}

const bool registered = registerCommand(
    "llm", "llm --model FILE.gguf [--threads N] FILE... | llm --calibrate [--model FILE.gguf]... [--ram GB] [--threads N]",
    run);

}  // namespace
}  // namespace fildor::bench
