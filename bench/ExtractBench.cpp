// `fildor-bench extract [--text] [--repeat N] [--pages all|FIRST-LAST] FILE...`: text extraction
// and the rule extractor on real files, one JSON object per file. Runs on the calling thread
// with a recognition engine that is started before timing (a warm engine, as in the program).
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchMeasure.h"
#include "BenchOutput.h"
#include "core/DocFields.h"
#include "core/NamingScheme.h"
#include "core/RuleExtractor.h"
#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor::bench {
namespace {

// Uses the steady clock, so the start point has to come from the same clock.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Parses the options, warms the engine, then measures file by file. Bad numbers leave through a
// UsageError from wholeNumber; a missing file list returns 2 here.
int run(const std::vector<std::string>& args) {
    bool withText = false;
    int repeat = 1;
    // Three states matter: the default PageRange when the option is absent, an explicit range, and
    // an empty optional for all pages.
    std::optional<TextExtractor::PageRange> pages = TextExtractor::PageRange{};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--text") {
            withText = true;
        } else if (args[i] == "--repeat" && i + 1 < args.size()) {
            // The minimum of 1 guarantees at least one timing per file, which the min_element call
            // below relies on when it dereferences its result.
            repeat = wholeNumber(args[++i], "--repeat", 1);
        } else if (args[i] == "--pages" && i + 1 < args.size()) {
            const std::string value = args[++i];
            const auto dash = value.find('-');
            if (value == "all") {
                pages.reset();
            } else if (dash != std::string::npos) {
                // "2-5" splits at the first dash into 2 and 5. An open range such as "-3" or "2-"
                // leaves one part empty, which wholeNumber refuses.
                pages = TextExtractor::PageRange{wholeNumber(value.substr(0, dash), "--pages", 1),
                                                 wholeNumber(value.substr(dash + 1), "--pages", 1)};
            } else {
                throw UsageError("--pages needs all or FIRST-LAST, not \"" + value + "\"");
            }
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        std::cerr << "usage: fildor-bench extract [--text] [--repeat N] [--pages all|FIRST-LAST] FILE...\n";
        return 2;
    }

    // Start this thread's recognition engine outside the measurement.
    const auto warmStart = std::chrono::steady_clock::now();
    // A small white picture is enough to make the engine start; the result of the recognition is
    // dropped and only the time is kept.
    QImage blank(64, 64, QImage::Format_Grayscale8);
    blank.fill(255);
    TextExtractor::recognize(blank);
    // Measured once per run, so each file's line carries the same value.
    const double engineStartMs = millisecondsSince(warmStart);

    for (const std::string& path : files) {
        std::vector<double> extractTimes;
        TextExtractor::Extraction extraction;
        // Each round extracts the whole file again. The text of the last round is the one that the
        // rules, the length and the output use.
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            extraction = TextExtractor::extract(path, pages);
            extractTimes.push_back(millisecondsSince(start));
        }
        // The rules run once per file whatever --repeat says, so "rulesMs" is a single sample
        // while "extractMs" is a median.
        const auto rulesStart = std::chrono::steady_clock::now();
        const DocFields fields = RuleExtractor::extract(extraction.text);
        const double rulesMs = millisecondsSince(rulesStart);

        nlohmann::json line{{"path", path},
                            {"usedOCR", extraction.usedOCR},
                            {"textLength", text::graphemeCount(text::fromUtf8(extraction.text))},
                            {"extractMs", median(extractTimes)},
                            {"extractMsMin", *std::min_element(extractTimes.begin(), extractTimes.end())},
                            {"repeat", repeat},
                            {"engineStartMs", engineStartMs},
                            {"rulesMs", rulesMs},
                            {"fields", fieldsJson(fields)},
                            {"name", NamingScheme::standard().render(fields)}};
        // The full text can be long and is private content of the document, so it is printed only
        // on request.
        if (withText) line["text"] = extraction.text;
        printLine(line);
    }
    return 0;
}

// The initialiser runs at program start, which is what puts the command into the list.
const bool registered =
    registerCommand("extract", "extract [--text] [--repeat N] [--pages all|FIRST-LAST] FILE...", run);

}  // namespace
}  // namespace fildor::bench
