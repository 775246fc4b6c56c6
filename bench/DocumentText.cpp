/*
 * Picks the way to a document's text by its lower-cased extension, so ".TXT" and ".txt" are
 * treated alike.
 */
#include "DocumentText.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor::bench {

std::string documentText(const std::filesystem::path& file) {
    const std::string extension = text::lowerUtf8(file.extension().string());
    if (extension == ".txt") {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("Die Datei kann nicht gelesen werden: " + file.string());
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // The test for an empty extension comes first, because substr(1), which drops the dot, would
    // throw on an empty string.
    if (extension.empty() || !TextExtractor::exts().count(extension.substr(1))) {
        throw std::runtime_error("Nicht unterstützte Dateiart: " + file.string());
    }
    return TextExtractor::extract(file).text;
}

}  // namespace fildor::bench
