#pragma once
// Text recognition with Tesseract (LSTM). Starting an engine costs about a third of a second, so
// each thread keeps one and reuses it; an engine is never shared between threads.

#include <memory>
#include <string>

#include <QImage>

namespace tesseract {
class TessBaseAPI;
}

namespace fildor {

class OcrEngine {
public:
    // The recognition languages, in order of preference.
    static constexpr const char* languages = "deu";

    // The calling thread's engine, started on first use.
    static OcrEngine& forThisThread();

    OcrEngine();
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // False when the language data could not be loaded; recognition then gives the empty text.
    bool ready() const { return api_ != nullptr; }

    // The text lines in the order of the engine's result iterator (blocks, paragraphs, lines),
    // each without surrounding white space, empty lines left out, joined by "\n". `dotsPerInch`
    // is the picture's resolution when known (0 when not).
    std::string recognize(const QImage& picture, int dotsPerInch = 0);

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace fildor
