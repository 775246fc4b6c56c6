#pragma once
// The text of a document for the tool's subcommands: PDFs and pictures through the text extractor
// (the first two pages, as the pipeline reads them), ".txt" files as they stand.

#include <filesystem>
#include <string>

namespace fildor::bench {

// Throws std::runtime_error with a German message when the file cannot be read.
std::string documentText(const std::filesystem::path& file);

}  // namespace fildor::bench
