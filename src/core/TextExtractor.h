#pragma once
// Turns a document file (PDF or picture) into text, from the PDF's text layer or else by text
// recognition, and draws its preview picture. Every call opens the file anew; nothing throws.

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>

#include <QImage>
#include <QSize>

namespace poppler {
class page;
}

namespace fildor::TextExtractor {

// Accepted file extensions, lower case, without the dot.
const std::set<std::string>& exts();

// Page numbers counted from 1, both ends included.
struct PageRange {
    int first = 1;
    int last = 2;
};

struct Extraction {
    std::string text;
    bool usedOCR = false;
    bool operator==(const Extraction&) const = default;
};

// Fewer characters than this in a PDF's text layer (after trimming) means "scan": recognise.
inline constexpr std::size_t minTextLayerCharacters = 40;

// Threads for extractions, for the processors the calling thread may run on (its affinity mask,
// not the machine's count): half of them, at least 2, at most 4. The extractor's pool takes this
// size when the first extraction starts.
std::size_t workerThreads();

// Runs `extract` on one of the extractor's worker threads and never on the caller's thread.
// Dropping the future does not stop the work. No range means all pages.
std::future<Extraction> text(const std::filesystem::path& file, std::optional<PageRange> pages = PageRange{});

// The same work on the calling thread (the workers, tools and tests use it directly). Only
// regular files are read; anything else (a FIFO, a device, a folder), an unreadable file, a
// locked PDF or an undecodable picture gives the empty text and false at once. A picture is
// recognised at no more than ImageLoader::ocrLimitPixels.
Extraction extract(const std::filesystem::path& file, std::optional<PageRange> pages = PageRange{});

// The recognised lines of `bitmap` joined by "\n", with the calling thread's engine.
std::string recognize(const QImage& bitmap);

// A preview fitted into `size` pixels, whole and keeping its proportions: a PDF's first page
// drawn at that size, a picture shrunk to it (never enlarged). A null image when there is none.
QImage thumbnail(const std::filesystem::path& file, QSize size = QSize(160, 210));

// The page drawn at `scale` (2 = 144 dpi), in colour; drawn smaller when that would exceed
// ImageLoader::decodeLimitPixels. A null image when the page cannot be drawn.
QImage render(const poppler::page& page, double scale = 2.0);

}  // namespace fildor::TextExtractor
