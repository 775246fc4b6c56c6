#include "core/PdfLibrary.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace fildor::PdfLibrary {
namespace {

std::atomic<std::size_t> drawingsStarted{0};
std::atomic<bool> firstDrawingDone{false};
std::atomic<std::size_t> besideTheFirst{0};

// A small page with a line of text in a standard font: drawing it makes the colour profiles and
// looks up the font, and reading it starts the text output, as a real document would.
std::string onePageDocument() {
    const std::string content = "BT /F1 12 Tf 72 720 Td (Fildor) Tj ET";
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void setUp() {
    // Broken files make the library report every syntax error; they are of no use here.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    const std::string bytes = onePageDocument();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes.data(),
                                                                                      static_cast<int>(bytes.size())));
    if (!document) return;
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) return;
    (void)page->text(poppler::rectf(), poppler::page::raw_order_layout);
    const Drawing drawing;
    for (poppler::image::format_enum format : {poppler::image::format_argb32, poppler::image::format_gray8}) {
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_image_format(format);
        (void)renderer.render_page(page.get(), 36, 36);
    }
}

}  // namespace

void ready() {
    static std::once_flag once;
    // call_once keeps every other caller waiting until the set-up has returned.
    std::call_once(once, [] {
        try {
            setUp();
        } catch (...) {
            // Out of memory this early: the library sets itself up at the next use, as before.
        }
    });
}

Drawing::Drawing() : first_(drawingsStarted.fetch_add(1) == 0) {
    if (!first_ && !firstDrawingDone.load()) besideTheFirst.fetch_add(1);
}

Drawing::~Drawing() {
    if (first_) firstDrawingDone.store(true);
}

std::size_t drawingsBesideTheFirst() { return besideTheFirst.load(); }

}  // namespace fildor::PdfLibrary
