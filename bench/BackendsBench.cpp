// `fildor-bench openai [--base-url URL] [--model ID] FILE...` and
// `fildor-bench ollama [--base-url URL] [--model ID] FILE...`: analyses each file's text through
// the OpenAI or the local-server back end; one JSON line per file with the fields, the source and
// the milliseconds, or the error text. The OpenAI key comes only from FILDOR_BENCH_KEY.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchOutput.h"
#include "DocumentText.h"
#include "ai/AnalyzerSource.h"
#include "ai/OllamaAnalyzer.h"
#include "ai/OpenAIAnalyzer.h"
#include "core/DocFields.h"

namespace fildor::bench {
namespace {

// Both commands share this form of the command line. An empty baseURL or model means the option
// was not given, and the back end's own default then stays in force.
struct Options {
    std::string baseURL;
    std::string model;
    std::vector<std::string> files;
    bool valid = true;
};

// Reads the arguments in one pass and only marks a bad line as invalid; the caller prints the
// usage text, because it differs per command.
Options parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The option takes the next argument whatever it looks like. As the last argument it has
        // no value, falls through to the "--" branch and makes the line invalid.
        if ((args[i] == "--base-url" || args[i] == "--model") && i + 1 < args.size()) {
            (args[i] == "--base-url" ? options.baseURL : options.model) = args[i + 1];
            ++i;
        } else if (args[i].starts_with("--")) {
            options.valid = false;
        } else {
            options.files.push_back(args[i]);
        }
    }
    if (options.files.empty()) options.valid = false;
    return options;
}

// Sends the files through `analyze` one after the other. A failing file gets a line with "error"
// in place of "source" and "fields", and the run goes on with the next one.
template <class Analyze>
int runFiles(const char* bench, AnalyzerSource source, const Options& options, Analyze analyze) {
    int failures = 0;
    for (const std::string& path : options.files) {
        nlohmann::json line{{"bench", bench}, {"file", path}};
        const auto start = std::chrono::steady_clock::now();
        try {
            // Reading the text happens inside the try block and after the clock has started, so
            // "ms" covers extraction plus analysis and an unreadable file becomes an error line.
            const DocFields fields = analyze(documentText(path));
            line["source"] = std::string(analyzersources::rawValue(source));
            line["fields"] = fieldsJson(fields);
        } catch (const std::exception& error) {
            line["error"] = error.what();
            ++failures;
        }
        // Set after the try block, so failed files report their time as well.
        line["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        printLine(line);
    }
    // One failed file is enough for exit code 1; 2 is kept for a command line or environment that
    // cannot be used.
    return failures == 0 ? 0 : 1;
}

int runOpenAI(const std::vector<std::string>& args) {
    const Options options = parse(args);
    if (!options.valid) {
        std::cerr << "usage: fildor-bench openai [--base-url URL] [--model ID] FILE...\n";
        return 2;
    }
    const char* key = std::getenv("FILDOR_BENCH_KEY");
    // A variable that is set but empty counts as missing, so no request goes out with an empty
    // key.
    if (!key || !*key) {
        std::cerr << "FILDOR_BENCH_KEY is not set\n";
        return 2;
    }
    OpenAIConnection connection;
    if (!options.baseURL.empty()) connection.baseURL = options.baseURL;
    const OpenAIAnalyzer analyzer(key, options.model.empty() ? std::string(OpenAIAnalyzer::defaultModel) : options.model,
                                  connection);
    return runFiles("openai", AnalyzerSource::openai, options,
                    [&](const std::string& text) { return analyzer.analyze(text, {}); });
}

// Works like runOpenAI but asks for no key; the model goes into the connection instead of a
// constructor argument.
int runOllama(const std::vector<std::string>& args) {
    const Options options = parse(args);
    if (!options.valid) {
        std::cerr << "usage: fildor-bench ollama [--base-url URL] [--model ID] FILE...\n";
        return 2;
    }
    OllamaConnection connection;
    if (!options.baseURL.empty()) connection.baseURL = options.baseURL;
    if (!options.model.empty()) connection.model = options.model;
    const OllamaAnalyzer analyzer(connection);
    return runFiles("ollama", AnalyzerSource::ollama, options,
                    [&](const std::string& text) { return analyzer.analyze(text, {}); });
}

const bool registeredOpenAI =
    registerCommand("openai", "openai [--base-url URL] [--model ID] FILE...  (key from FILDOR_BENCH_KEY)", runOpenAI);
const bool registeredOllama = registerCommand("ollama", "ollama [--base-url URL] [--model ID] FILE...", runOllama);

}  // namespace
}  // namespace fildor::bench
