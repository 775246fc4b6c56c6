// `fildor-bench llm --model FILE.gguf [--threads N] FILE...`: the local model's document analysis
// with any GGUF file. One line for the load, then one line per document with prompt tokens,
// prompt and generation speed (tokens per second) and the fields. Documents are PDFs, pictures
// or plain text files (.txt).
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
#include "ai/MLXAnalyzer.h"
#include "core/AppError.h"
#include "llm/LlamaChatModel.h"

namespace fildor::bench {
namespace {


// Loads a model once and passes the documents one after another through the same chat object, so
// the load cost stays apart from the per-document figures. A document's text becomes an analysis
// request, the generated reply is cut down to its JSON object, and that object is decoded and
// parsed before it joins the output line. A load that throws AppError ends the command, while an
// error in one document goes into that document's line and the loop moves on. Speeds fall back to
// 0 when the measured time is not positive, which keeps a division by zero out of the output.
double perSecond(int tokens, double seconds) { return seconds > 0 ? tokens / seconds : 0; }

int run(const std::vector<std::string>& args) {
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
    // A model and at least one document are both required. Status 2 marks wrong usage, apart from
    // the 1 that stands for a failed load or a failed document.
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
        // Built outside the try block so that the line still exists in the handlers and names its
        // file when an error is added.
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
            // The token counts and speeds are already in the line at this point, so a reply that
            // throws while being cut, decoded or parsed still reports them beside the error.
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
    // One failed document is enough for status 1: of three documents with one failure, three lines
    // are printed and the result is 1.
    return failures == 0 ? 0 : 1;
}

const bool registered = registerCommand("llm", "llm --model FILE.gguf [--threads N] FILE...", run);

}  // namespace
}  // namespace fildor::bench
