// libFuzzer entry for text extraction and previews: the first byte picks the file kind, the rest
// is the file. Built only with clang (scripts/fuzz-extract), never part of ctest.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/TextExtractor.h"

namespace {

const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fildor-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kinds[] = {"pdf", "jpg", "png", "heic", "PDF", "jpeg"};
    if (size < 1) return 0;
    const std::string kind = kinds[data[0] % (sizeof kinds / sizeof kinds[0])];
    const std::filesystem::path file = workFolder() / ("input." + kind);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const auto extraction = fildor::TextExtractor::extract(file);
    if (!extraction.usedOCR && !extraction.text.empty() && kind != "pdf" && kind != "PDF") std::abort();
    const QImage preview = fildor::TextExtractor::thumbnail(file);
    if (!preview.isNull() && (preview.width() <= 0 || preview.height() <= 0)) std::abort();
    return 0;
}
