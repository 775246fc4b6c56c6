#include "core/TextExtractor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "core/ImageLoader.h"
#include "core/OcrEngine.h"
#include "core/PdfLibrary.h"
#include "core/RegularFileHandle.h"
#include "core/RunPool.h"
#include "core/UnicodeText.h"
#include "core/UsableCpus.h"

namespace fildor::TextExtractor {

std::size_t workerThreads() { return std::clamp(usableCpuCount() / 2, 2u, 4u); }

namespace {

// Threads that run extractions. Each keeps its own recognition engine, so an engine is started
// once per thread and not once per document.
RunPool& workers() {
    static RunPool pool(workerThreads());
    return pool;
}

bool isPdf(const std::filesystem::path& file) {
    return text::lowerUtf8(file.extension().string()) == ".pdf";
}

std::unique_ptr<poppler::document> openPdf(const std::filesystem::path& file) {
    PdfLibrary::ready();
    // The document keeps a descriptor of its own to the opened file.
    const auto opened = RegularFileHandle::open(file);
    if (!opened) return nullptr;
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(opened->path()));
    // A document that needs a password to be opened is as unreadable as a broken one.
    if (!document || document->is_locked()) return nullptr;
    return document;
}

QImage draw(const poppler::page& page, double scale, poppler::image::format_enum format) {
    if (!std::isfinite(scale) || scale <= 0) return {};
    const poppler::rectf box = page.page_rect(poppler::media_box);
    const double width = box.width();
    const double height = box.height();
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
    // A huge page at the asked scale could need gigabytes; draw it smaller instead.
    // The renderer rounds each side up to whole pixels.
    const auto pixels = [&](double s) { return std::ceil(width * s) * std::ceil(height * s); };
    if (pixels(scale) > ImageLoader::decodeLimitPixels) {
        scale = std::sqrt(ImageLoader::decodeLimitPixels / (width * height));
        while (scale > 0 && pixels(scale) > ImageLoader::decodeLimitPixels) scale *= 0.999;
    }
    if (width * scale < 1 || height * scale < 1) return {};

    // The first drawing of the process is done alone (see PdfLibrary).
    PdfLibrary::ready();
    const PdfLibrary::Drawing counted;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(format);
    const double dotsPerInch = 72.0 * scale;
    poppler::image drawn = renderer.render_page(&page, dotsPerInch, dotsPerInch);
    if (!drawn.is_valid() || drawn.width() <= 0 || drawn.height() <= 0) return {};
    const QImage::Format qtFormat =
        format == poppler::image::format_gray8 ? QImage::Format_Grayscale8 : QImage::Format_ARGB32;
    QImage image = QImage(reinterpret_cast<const uchar*>(drawn.const_data()), drawn.width(), drawn.height(),
                          drawn.bytes_per_row(), qtFormat)
                       .copy();
    const int dotsPerMeter = static_cast<int>(std::lround(dotsPerInch / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

std::string textLayer(const poppler::page& page) {
    const poppler::byte_array utf8 = page.text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // Each page's text ends with a form feed.
    while (!text.empty() && text.back() == '\f') text.pop_back();
    return text;
}

Extraction extractPdf(const std::filesystem::path& file, std::optional<PageRange> pages) {
    const auto document = openPdf(file);
    if (!document) return {};
    const int count = document->pages();
    const int first = std::max(pages ? pages->first : 1, 1);
    const int last = std::min(pages ? pages->last : std::max(count, 1), count);

    std::string collected;
    for (int number = first; number <= last; ++number) {
        const std::unique_ptr<poppler::page> page(document->create_page(number - 1));
        if (page) collected += textLayer(*page);
        collected += '\n';
    }
    if (text::graphemeCount(text::trimSpacesAndLineBreaks(text::fromUtf8(collected))) >= minTextLayerCharacters) {
        return {std::move(collected), false};
    }

    // Nearly nothing in the text layer: a scan. Recognise the drawn pages instead.
    std::string recognized;
    for (int number = first; number <= last; ++number) {
        const std::unique_ptr<poppler::page> page(document->create_page(number - 1));
        if (!page) continue;
        const QImage bitmap = draw(*page, 2.0, poppler::image::format_gray8);
        if (bitmap.isNull()) continue;
        recognized += recognize(bitmap);
        recognized += '\n';
    }
    return {std::move(recognized), true};
}

}  // namespace

const std::set<std::string>& exts() {
    static const std::set<std::string> extensions{"pdf", "jpg", "jpeg", "png", "heic"};
    return extensions;
}

std::future<Extraction> text(const std::filesystem::path& file, std::optional<PageRange> pages) {
    auto task = std::make_shared<std::packaged_task<Extraction()>>([file, pages] { return extract(file, pages); });
    std::future<Extraction> result = task->get_future();
    workers().submit([task](std::stop_token) { (*task)(); });
    return result;
}

Extraction extract(const std::filesystem::path& file, std::optional<PageRange> pages) {
    try {
        if (isPdf(file)) return extractPdf(file, pages);
        // Read at the resolution recognition needs, not at the camera's.
        const QImage image = ImageLoader::load(file, QSize(), ImageLoader::ocrLimitPixels);
        if (image.isNull()) return {};
        return {recognize(image), true};
    } catch (...) {
        // Out of memory in a decoder or the engine: treated like an unreadable file.
        return {};
    }
}

std::string recognize(const QImage& bitmap) {
    try {
        return OcrEngine::forThisThread().recognize(bitmap);
    } catch (...) {
        return {};
    }
}

QImage thumbnail(const std::filesystem::path& file, QSize size) {
    try {
        if (size.isEmpty()) return {};
        if (!isPdf(file)) return ImageLoader::load(file, size);
        const auto document = openPdf(file);
        if (!document || document->pages() < 1) return {};
        const std::unique_ptr<poppler::page> page(document->create_page(0));
        if (!page) return {};
        const poppler::rectf box = page->page_rect(poppler::media_box);
        double width = box.width();
        double height = box.height();
        if (!(width > 0) || !(height > 0)) return {};
        const auto turn = page->orientation();
        if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(width, height);
        const double scale = std::min(size.width() / width, size.height() / height);
        return draw(*page, scale, poppler::image::format_argb32);
    } catch (...) {
        return {};
    }
}

QImage render(const poppler::page& page, double scale) {
    try {
        return draw(page, scale, poppler::image::format_argb32);
    } catch (...) {
        return {};
    }
}

}  // namespace fildor::TextExtractor
