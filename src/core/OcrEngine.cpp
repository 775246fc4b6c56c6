#include "core/OcrEngine.h"

#include <dlfcn.h>

#include <mutex>

#include <QPainter>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "core/UnicodeText.h"

namespace fildor {
namespace {

// Tesseract parallelises inside one page with OpenMP, which on a busy machine turned a 0.3 s
// page into several seconds. Setting OMP_THREAD_LIMIT here would come too late (the runtime reads
// it when it is loaded, before main()) and setenv() races with other threads' getenv(). Tesseract
// also asks for its team sizes explicitly, so omp_set_num_threads() does not help either. What
// works at run time is allowing no active parallel level in this thread: every parallel region
// then runs on this thread alone. The symbol is looked up in whatever OpenMP runtime is loaded
// (none when Tesseract was built without OpenMP).
void limitOpenMpToThisThread() {
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

// Resolution assumed for a picture that does not state a plausible one (a phone photo of a
// letter or a typical scan).
constexpr int assumedDotsPerInch = 300;

}  // namespace

OcrEngine& OcrEngine::forThisThread() {
    thread_local OcrEngine engine;
    return engine;
}

OcrEngine::OcrEngine() {
    limitOpenMpToThisThread();
    // Engines start one at a time. Some of Tesseract's parameters are process-wide rather than the
    // engine's ("debug_file" among them: setting it on one engine sets it for all), and the library
    // does not promise that starting engines side by side is safe; each worker starts its engine
    // once, so the wait costs little.
    static std::mutex starting;
    const std::lock_guard lock(starting);
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Silence the engine's diagnostics (they would land on the program's standard error).
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0) return;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api_ = std::move(api);
}

OcrEngine::~OcrEngine() {
    if (api_) api_->End();
}

std::string OcrEngine::recognize(const QImage& picture, int dotsPerInch) {
    if (!api_ || picture.isNull() || picture.width() < 3 || picture.height() < 3) return {};
    QImage grey;
    if (picture.hasAlphaChannel()) {
        // Transparent parts would turn black and hide dark text: lay the picture on white paper.
        QImage paper(picture.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter painter(&paper);
        painter.drawImage(0, 0, picture);
        painter.end();
        grey = paper.convertToFormat(QImage::Format_Grayscale8);
    } else {
        grey = picture.format() == QImage::Format_Grayscale8 ? picture
                                                             : picture.convertToFormat(QImage::Format_Grayscale8);
    }
    if (grey.isNull()) return {};
    api_->SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    // 72 and 96 dpi are what files say when they know nothing (and Qt's default).
    if (dotsPerInch < 100 || dotsPerInch > 2400) {
        const int fromPicture = static_cast<int>(picture.dotsPerMeterX() * 0.0254 + 0.5);
        dotsPerInch = (fromPicture > 100 && fromPicture <= 2400) ? fromPicture : assumedDotsPerInch;
    }
    api_->SetSourceResolution(dotsPerInch);

    std::string joined;
    if (api_->Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> lines(api_->GetIterator());
        if (lines) {
            do {
                std::unique_ptr<char[]> raw(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!raw) continue;
                const std::string line =
                    text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(raw.get())));
                if (line.empty()) continue;
                if (!joined.empty()) joined += '\n';
                joined += line;
            } while (lines->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api_->Clear();
    return joined;
}

}  // namespace fildor
