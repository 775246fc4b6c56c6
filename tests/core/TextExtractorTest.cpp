/*
 * Exercises text extraction, previews and picture decoding against files that the tests themselves
 * make, so the expected wording, sizes and colours are known beforehand. PDF fixtures supply text
 * layers directly; for recognition, the same kind of page is rendered to pixels and stored as a
 * picture or as a PDF page without text. Extraction results are compared as a pair of text and
 * `usedOCR`: empty text with true means the file opened but gave nothing to read, empty text with
 * false means it could not be read. Tests that change a limit of the thread or process do so in a
 * separate thread or child process, so that later tests keep the normal limits.
 */
#include "core/TextExtractor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "support/PdfFixture.h"
#include "support/TemporaryFolder.h"
#include "core/ImageLoader.h"
#include "core/UnicodeText.h"
#include "core/UsableCpus.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::PdfPage;
using testing::picturePage;
using testing::textPage;
using testing::writeFile;
using testing::writePdf;
using TextExtractor::Extraction;
using TextExtractor::PageRange;

// Has 39 characters but more bytes in UTF-8, and serves both as text layer content and as the line
// that recognition must reproduce letter by letter.
const std::string umlautLine = "Zählerstand: Größe Übermaß 1.234,56 EUR";

// Gives each test its own folder, made before it and removed with its contents afterwards, so
// tests may reuse names such as `scan.png` without seeing each other's files.
class TextExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string; `dir_`
        // takes the finished name only after the call succeeded.
        std::string pattern = (fs::temp_directory_path() / "fildor-extract-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // A grey picture of printed lines, as a scanner at `dotsPerInch` would deliver it, cut to the
    // top `heightPoints` of an A4 page.
    QImage printedLines(const std::vector<std::string>& lines, double dotsPerInch = 300, double heightPoints = 160) {
        // Each call overwrites this one source PDF, which is harmless because the returned picture
        // is a copy that no longer depends on the file.
        const fs::path source = file("printed-source.pdf");
        writePdf(source, {textPage(lines)});
        const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(source.string()));
        const std::unique_ptr<poppler::page> page(document->create_page(0));
        // PDF lengths are in points of 1/72 inch, so 300 dpi means a scale of 300 / 72, about
        // 4.17.
        const QImage full = TextExtractor::render(*page, dotsPerInch / 72.0);
        // Rounds down to whole rows: 160 points at 300 dpi are 666.7, so 666 rows stay.
        const int height = static_cast<int>(heightPoints * dotsPerInch / 72.0);
        return full.copy(0, 0, full.width(), height).convertToFormat(QImage::Format_Grayscale8);
    }

    // A text of exactly `count` user-perceived characters with umlauts (more bytes than characters).
    static std::string graphemes(std::size_t count) {
        // The repeated piece has 15 characters in 18 bytes, so growing to three bytes per wanted
        // character leaves plenty to cut from: for 39 the loop stops at 126 bytes, which hold 105
        // characters. The piece has no spaces, so trimming cannot shorten the result.
        std::string longText;
        while (longText.size() < count * 3) longText += "Grüße-aus-Köln-";
        const auto cut = text::firstGraphemes(text::fromUtf8(longText), count);
        return text::toUtf8(cut);
    }

    fs::path dir_;
};

// Drops empty lines, so the blank lines between pages or recognised paragraphs do not matter to
// callers.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : text::nonEmptyLines(text::fromUtf8(text))) out.push_back(text::toUtf8(line));
    return out;
}

// Compares whole lines, not parts of them: one misread letter or an extra word on the line makes
// the answer false.
bool containsLine(const std::string& text, const std::string& wanted) {
    for (const auto& line : lines(text)) {
        if (line == wanted) return true;
    }
    return false;
}

// Ranges from 0 for black to 255 for white. An empty picture divides zero by zero and gives NaN,
// for which the comparisons `<` and `>` used by the tests are false, so a missing picture cannot
// pass as a black or white one.
double meanGrey(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        // Rows are fetched one at a time because QImage may pad them; running on past `width`
        // would count padding as pixels.
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) sum += row[x];
    }
    return sum / (double(grey.width()) * grey.height());
}

// libheif's own encoder, as a phone would write the file.
void writeHeic(const fs::path& path, const QImage& picture) {
    // Three bytes per pixel in R, G, B order, matching the interleaved RGB layout requested from
    // libheif below.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    // Fatal assertions return from the function they stand in, which must therefore return void;
    // the calling test goes on and would fail later at the missing file.
    ASSERT_EQ(heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                  .code,
              heif_error_Ok);
    ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code, heif_error_Ok);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Source and target may pad their rows differently, so each row is copied on its own and only
    // its `width * 3` pixel bytes.
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane + y * stride, rgb.constScanLine(y), rgb.width() * 3);
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code, heif_error_Ok);
    // The encoded picture now belongs to the context, so the encoder can go before the file is
    // written.
    heif_encoder_release(encoder);
    ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_image_release(image);
    heif_context_free(context);
}

// The checksum that PNG puts behind each chunk, computed bit by bit without a table. For the four
// bytes "IEND" it gives 0xAE426082.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        // `0u - (crc & 1u)` is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Highest byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D. Built from four separate
// chars, the string keeps its zero bytes.
std::string bigEndian(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A PNG signature and header claiming `width` × `height`, with valid checksums, and no pixels.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    // The explicit length 5 keeps the zero bytes of the literal; without it the string would end
    // at the first one.
    const std::string ihdr = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string iend = "IEND";
    // A chunk is length, type, data, checksum. The length counts the data only (4 + 4 + 5 = 13
    // bytes), while the checksum also covers the four letters of the type, which is why `ihdr`
    // starts with them. The end chunk has no data, hence length 0.
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + ihdr + bigEndian(crc32(ihdr)) + bigEndian(0) +
           iend + bigEndian(crc32(iend));
}

// Compares the whole set, so an added extension fails here just like a missing one.
TEST(TextExtractorExtsTest, AcceptsTheFiveLowerCaseExtensions) {
    EXPECT_EQ(TextExtractor::exts(), (std::set<std::string>{"pdf", "jpg", "jpeg", "png", "heic"}));
}

// The second page has just 10 characters, yet its text layer is used: the forty-character
// threshold applies to the pages read taken together, not to each page. In the expected text each
// line ends in one break and each page adds another, hence the blank line between the pages.
TEST_F(TextExtractorTest, TextLayerKeepsLinesAndEndsEveryPageWithALineBreak) {
    const std::vector<std::string> first{"Stadtwerke Beispiel GmbH", umlautLine, "Kundennummer K-123456"};
    writePdf(file("brief.pdf"), {textPage(first), textPage({"Seite zwei"})});

    const Extraction result = TextExtractor::extract(file("brief.pdf"));

    EXPECT_FALSE(result.usedOCR);
    EXPECT_EQ(result.text, "Stadtwerke Beispiel GmbH\n" + umlautLine + "\nKundennummer K-123456\n\nSeite zwei\n\n");
}

TEST_F(TextExtractorTest, FewerThanFortyCharactersInTheTextLayerMeansRecognition) {
    struct Case {
        const char* name;
        std::string line;
        bool usedOCR;
    };
    // The 39 characters take 47 bytes, so counting bytes would wrongly choose the text layer. With
    // its spaces the third line is 48 characters long, so it reaches the threshold unless the ends
    // are trimmed before counting.
    const std::vector<Case> cases{
        {"39 characters (more bytes) are recognised", graphemes(39), true},
        {"40 characters are the text layer", graphemes(40), false},
        {"surrounding spaces do not count", "      " + graphemes(39) + "   ", true},
        {"an empty page is recognised", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case gets a page with no lines at all rather than a page with one empty line.
        writePdf(file("threshold.pdf"), {textPage(c.line.empty() ? std::vector<std::string>{} : std::vector{c.line})});
        const Extraction result = TextExtractor::extract(file("threshold.pdf"));
        EXPECT_EQ(result.usedOCR, c.usedOCR);
        // The wording is compared only for the text layer, which must come back exactly; for
        // recognised pages this test checks just the choice made.
        if (!c.usedOCR) {
            EXPECT_EQ(result.text, c.line + "\n\n");
        }
    }
}

TEST_F(TextExtractorTest, PageRangesReadOnlyExistingPagesInOrder) {
    // One such line is already longer than forty characters, so any single page is enough for the
    // text layer and `usedOCR` can turn true only when no page was selected.
    const auto page = [](const std::string& name) {
        return textPage({"Dies ist die Seite " + name + " eines Schreibens der Stadtwerke Beispiel GmbH"});
    };
    writePdf(file("drei.pdf"), {page("eins"), page("zwei"), page("drei")});
    struct Case {
        const char* name;
        // No value and a default `PageRange{}` are different requests: the first reads the whole
        // document, the second only pages one and two.
        std::optional<PageRange> range;
        std::vector<std::string> pages;  // expected, in order
        bool usedOCR;
    };
    // Pages count from 1 and both ends are included. The range is cut to the pages that exist: 2
    // to 9 of three pages becomes 2 to 3, and -3 to 1 becomes 1 to 1. When nothing is left, the
    // text has zero characters, which is below the threshold, so recognition is reported with
    // empty text.
    const std::vector<Case> cases{
        {"default range is the first two pages", PageRange{}, {"eins", "zwei"}, false},
        {"no range is every page", std::nullopt, {"eins", "zwei", "drei"}, false},
        {"range past the end reads the existing pages", PageRange{2, 9}, {"zwei", "drei"}, false},
        {"range before the first page is cut", PageRange{-3, 1}, {"eins"}, false},
        {"range wholly past the end is empty, recognised", PageRange{4, 6}, {}, true},
        {"reversed range reads nothing", PageRange{3, 1}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extraction result = TextExtractor::extract(file("drei.pdf"), c.range);
        EXPECT_EQ(result.usedOCR, c.usedOCR);
        std::string expected;
        for (const auto& name : c.pages) {
            expected += "Dies ist die Seite " + name + " eines Schreibens der Stadtwerke Beispiel GmbH\n\n";
        }
        EXPECT_EQ(result.text, expected);
    }
}

// A document that opens but has no pages counts as recognised with no text, unlike a damaged file,
// which reports `usedOCR` as false. The result is the same with and without the default page
// range.
TEST_F(TextExtractorTest, PdfWithoutPagesIsAnEmptyRecognition) {
    writePdf(file("leer.pdf"), {});
    EXPECT_EQ(TextExtractor::extract(file("leer.pdf"), std::nullopt), (Extraction{"", true}));
    EXPECT_EQ(TextExtractor::extract(file("leer.pdf")), (Extraction{"", true}));
    EXPECT_TRUE(TextExtractor::thumbnail(file("leer.pdf")).isNull());
}

TEST_F(TextExtractorTest, ExtensionInAnyLetterCaseIsAPdf) {
    for (const char* name : {"BRIEF.PDF", "Brief.Pdf"}) {
        SCOPED_TRACE(name);
        writePdf(file(name), {textPage({"Ein Schreiben mit einer richtigen Textebene darin."})});
        EXPECT_EQ(TextExtractor::extract(file(name)),
                  (Extraction{"Ein Schreiben mit einer richtigen Textebene darin.\n\n", false}));
    }
}

TEST_F(TextExtractorTest, UnreadableFilesGiveTheEmptyResultAndNoPreview) {
    // The fixed seed yields the same noise on each run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string valid = testing::pdfBytes({textPage({"Ein Schreiben mit einer richtigen Textebene darin."})});
    struct Case {
        const char* name;
        std::string fileName;
        std::optional<std::string> bytes;  // none: the file does not exist
    };
    // Both oversized headers have correct checksums, so it is their claimed size that stands out:
    // 100000 x 100000 is 10,000 megapixels and 20000 x 15000 is 300, above the 250 at which
    // `decodeSize` refuses.
    const std::vector<Case> cases{
        {"empty PDF", "leer.pdf", std::string()},
        {"PDF cut after its header", "kurz.pdf", valid.substr(0, 30)},
        {"PDF header followed by noise", "kaputt.pdf", "%PDF-1.7\n" + noise},
        {"missing PDF", "fehlt.pdf", std::nullopt},
        {"noise named .jpg", "rauschen.jpg", noise},
        {"empty PNG", "leer.png", std::string()},
        {"PNG claiming 100000 x 100000 pixels", "riesig.png", pngHeaderOnly(100000, 100000)},
        {"PNG claiming 300 megapixels", "gross.png", pngHeaderOnly(20000, 15000)},
        {"noise named .HEIC", "rauschen.HEIC", noise},
        {"missing picture", "fehlt.jpeg", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file name, so where no bytes are given the path really does not
        // exist.
        if (c.bytes) writeFile(file(c.fileName), *c.bytes);
        // `usedOCR` stays false here although pictures otherwise report true: the flag says that
        // recognition ran, not which kind of file was asked for.
        EXPECT_EQ(TextExtractor::extract(file(c.fileName)), (Extraction{"", false}));
        EXPECT_TRUE(TextExtractor::thumbnail(file(c.fileName)).isNull());
    }
}

// A FIFO opened for reading waits for a writer; extraction must not.
TEST_F(TextExtractorTest, OnlyRegularFilesAreReadAndNothingWaits) {
    // One pipe per kind of file, since each extension may be opened by a different reader.
    for (const char* name : {"f.pdf", "f.png", "f.jpg", "f.heic"}) ASSERT_EQ(mkfifo(file(name).c_str(), 0600), 0);
    fs::create_directory(file("ordner.pdf"));
    // Reading /dev/zero never reaches an end, so a check of the name alone would not be enough.
    // The link to the FIFO below likewise has to be judged by its target.
    fs::create_symlink("/dev/zero", file("null.png"));
    fs::create_symlink(file("f.pdf"), file("verweis.pdf"));
    for (const char* name : {"f.pdf", "f.png", "f.jpg", "f.heic", "ordner.pdf", "null.png", "verweis.pdf"}) {
        SCOPED_TRACE(name);
        // Both calls run on their own threads so that this one can stop waiting.
        // `std::launch::async` is needed: a deferred call would not start until `get()`, and the
        // timed wait would never see it ready.
        auto extraction = std::async(std::launch::async, [&] { return TextExtractor::extract(file(name)); });
        auto preview = std::async(std::launch::async, [&] { return TextExtractor::thumbnail(file(name)); });
        // One deadline shared by both waits, so a name costs at most 20 seconds here and not 20
        // for each call.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const bool finished = extraction.wait_until(limit) == std::future_status::ready &&
                              preview.wait_until(limit) == std::future_status::ready;
        if (!finished) {
            // Release whatever waits in open() on the FIFO, so that the test can end.
            for (int i = 0; i < 4; ++i) {
                // Opening the write end lets a reader blocked in open() continue. O_NONBLOCK makes
                // this open fail at once when no reader is there, so the rescue cannot hang
                // itself. Without it, `get()` below would block for good.
                const int writer = ::open(file(name).c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_EQ(extraction.get(), (Extraction{"", false}));
        EXPECT_TRUE(preview.get().isNull());
    }
}

// A locked document is reported like a damaged one, with `usedOCR` false, and does not fall back
// to recognising its pages.
TEST_F(TextExtractorTest, PasswordLockedPdfIsUnreadable) {
    writePdf(file("gesperrt.pdf"), {textPage({"Ein Schreiben mit einer richtigen Textebene darin."})},
             {.passwordLocked = true});
    EXPECT_EQ(TextExtractor::extract(file("gesperrt.pdf")), (Extraction{"", false}));
    EXPECT_TRUE(TextExtractor::thumbnail(file("gesperrt.pdf")).isNull());
}

TEST_F(TextExtractorTest, ScannedPdfReadsAGermanLineWithUmlautsExactly) {
    // A whole A4 page as a 200 dpi picture and no text layer, like a scanner's PDF.
    const QImage page = printedLines({"Stadtwerke Beispiel GmbH", umlautLine}, 200, 842);
    // The page holds only the picture, so its text layer is empty and falls below the threshold,
    // which leads to recognition.
    writePdf(file("scan.pdf"), {picturePage(page)});

    const Extraction result = TextExtractor::extract(file("scan.pdf"));

    EXPECT_TRUE(result.usedOCR);
    EXPECT_TRUE(containsLine(result.text, umlautLine)) << result.text;
    EXPECT_TRUE(containsLine(result.text, "Stadtwerke Beispiel GmbH")) << result.text;
    // Recognised PDF pages end in a line break as text layer pages do; text from a plain picture
    // does not, as the next test checks.
    EXPECT_TRUE(result.text.ends_with('\n'));
}

TEST_F(TextExtractorTest, PicturesAreAlwaysRecognised) {
    const QImage picture = printedLines({"Rechnung Nummer 2025-0314", umlautLine});
    ASSERT_TRUE(picture.save(QString::fromStdString(file("scan.png").string())));
    ASSERT_TRUE(picture.save(QString::fromStdString(file("scan.jpeg").string()), "JPEG", 92));
    writeHeic(file("foto.heic"), picture);
    // Black text on a transparent background, as a drawing program exports it.
    QImage transparent(picture.size(), QImage::Format_ARGB32);
    // Opacity is the inverse of the grey value: black print (0) becomes fully opaque, white paper
    // (255) fully transparent. The colour is black throughout, so a loader that merely dropped the
    // alpha channel would hand an all-black picture to recognition.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) transparent.setPixel(x, y, qRgba(0, 0, 0, 255 - qGray(picture.pixel(x, y))));
    }
    ASSERT_TRUE(transparent.save(QString::fromStdString(file("durchsichtig.png").string())));

    for (const char* name : {"scan.png", "scan.jpeg", "foto.heic", "durchsichtig.png"}) {
        SCOPED_TRACE(name);
        const Extraction result = TextExtractor::extract(file(name));
        EXPECT_TRUE(result.usedOCR);
        EXPECT_TRUE(containsLine(result.text, "Rechnung Nummer 2025-0314")) << result.text;
        // A picture's text has no trailing line break of its own.
        EXPECT_FALSE(result.text.ends_with('\n'));
    }
}

TEST_F(TextExtractorTest, JpegIsTurnedUprightByItsExifOrientation) {
    const QImage upright = printedLines({"Rechnung Nummer 2025-0314", umlautLine});
    // Stored on its side, with the orientation that turns it back.
    const QImage sideways = upright.transformed(QTransform().rotate(90));
    QImageWriter writer(QString::fromStdString(file("gedreht.jpg").string()), "jpeg");
    // The writer records the turn as metadata and leaves the pixels lying on their side. The 90
    // degrees applied above plus these 270 make a full turn, so a reader that honours the entry
    // gets the upright picture.
    writer.setTransformation(QImageIOHandler::TransformationRotate270);
    ASSERT_TRUE(writer.write(sideways));

    const QImage loaded = ImageLoader::load(file("gedreht.jpg"));
    // Width and height are swapped in the stored pixels, so equal sizes show that the turn was
    // applied by the loader itself.
    EXPECT_EQ(loaded.size(), upright.size());
    const Extraction result = TextExtractor::extract(file("gedreht.jpg"));
    EXPECT_TRUE(containsLine(result.text, "Rechnung Nummer 2025-0314")) << result.text;
}

TEST_F(TextExtractorTest, ExtractionRunsOnWorkerThreadsConcurrently) {
    const QImage picture = printedLines({"Rechnung Nummer 2025-0314"});
    ASSERT_TRUE(picture.save(QString::fromStdString(file("scan.png").string())));
    writePdf(file("brief.pdf"), {textPage({"Ein Schreiben mit einer richtigen Textebene darin."})});

    // The jobs are started before the first `get()`, so recognition of the same file and reading
    // of a PDF can overlap.
    std::vector<std::future<Extraction>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(TextExtractor::text(file("scan.png")));
    pending.push_back(TextExtractor::text(file("brief.pdf")));
    for (int i = 0; i < 3; ++i) {
        const Extraction result = pending[i].get();
        EXPECT_TRUE(result.usedOCR);
        EXPECT_EQ(result.text, "Rechnung Nummer 2025-0314");
    }
    EXPECT_EQ(pending[3].get(), (Extraction{"Ein Schreiben mit einer richtigen Textebene darin.\n\n", false}));
}

// The pool is sized by the processors this process may run on: pinned to fewer (taskset, a
// cpuset), a thread gets a pool for those, not for the whole machine.
TEST(TextExtractorThreads, FollowTheAffinityMaskNotTheMachine) {
    // The allowed processor numbers may have gaps, so the masks below are built from this list and
    // not from 0, 1, 2 and so on.
    const std::set<int> usable = usableCpus();
    const std::vector<int> allowed(usable.begin(), usable.end());
    struct Case {
        std::size_t cpus;
        std::size_t threads;
    };
    // The expected pool is half the processors, held between 2 and 4: one processor still gives 2,
    // six give 3, and sixteen give 4 instead of 8. Rows that need more processors than this
    // process may use are skipped.
    for (const Case& row : {Case{1, 2}, Case{2, 2}, Case{4, 2}, Case{6, 3}, Case{8, 4}, Case{16, 4}}) {
        if (row.cpus > allowed.size()) continue;
        SCOPED_TRACE(row.cpus);
        bool pinned = false;
        unsigned seen = 0;
        std::size_t threads = 0;
        // The mask is set for this short-lived thread only, so the test thread keeps its own. Both
        // counts must be taken inside the thread, while the narrowed mask applies.
        std::thread worker([&] {
            cpu_set_t mask;
            CPU_ZERO(&mask);
            for (std::size_t i = 0; i < row.cpus; ++i) CPU_SET(allowed[i], &mask);
            pinned = pthread_setaffinity_np(pthread_self(), sizeof mask, &mask) == 0;
            seen = usableCpuCount();
            threads = TextExtractor::workerThreads();
        });
        // The captured variables are plain ones; joining first is what makes reading them here
        // free of a data race.
        worker.join();
        ASSERT_TRUE(pinned);
        EXPECT_EQ(seen, row.cpus);
        EXPECT_EQ(threads, row.threads);
    }
}

TEST_F(TextExtractorTest, PdfPreviewIsTheFirstPageFittedIntoTheSize) {
    // A black second page makes a wrong page choice visible in the mean grey, without comparing
    // any text.
    QImage black(100, 100, QImage::Format_Grayscale8);
    black.fill(0);
    writePdf(file("zwei.pdf"), {textPage({"Erste Seite"}), picturePage(black)});
    PdfPage turned = textPage({"Quer gedrehte Seite"});
    turned.rotate = 90;
    writePdf(file("quer.pdf"), {turned});

    const QImage portrait = TextExtractor::thumbnail(file("zwei.pdf"));
    // An A4 page is 595 x 842 points, so at a height of 210 the width is 210 * 595 / 842, about
    // 148.
    EXPECT_EQ(portrait.height(), 210);
    EXPECT_NEAR(portrait.width(), 148, 1);
    EXPECT_GT(meanGrey(portrait), 200);  // the white first page, not the black second one

    const QImage landscape = TextExtractor::thumbnail(file("quer.pdf"), QSize(160, 210));
    EXPECT_EQ(landscape.width(), 160);
    // Turned by 90 degrees the page is wider than high, and the width becomes the limit: 160 * 595
    // / 842 is about 113.
    EXPECT_NEAR(landscape.height(), 113, 1);
}

TEST_F(TextExtractorTest, PicturePreviewIsWholeAndShrunkIntoTheSize) {
    QImage large(1000, 800, QImage::Format_RGB32);
    large.fill(Qt::white);
    ASSERT_TRUE(large.save(QString::fromStdString(file("gross.png").string())));
    QImage small(100, 80, QImage::Format_RGB32);
    small.fill(Qt::white);
    ASSERT_TRUE(small.save(QString::fromStdString(file("klein.jpg").string())));

    // The smaller of the two ratios decides: 160 / 1000 = 0.16 against 210 / 800 = 0.26 gives 160
    // x 128. For the 84 x 112 box it is 0.084, and 800 * 0.084 = 67.2 becomes 67. The small
    // picture already fits and keeps its size.
    EXPECT_EQ(TextExtractor::thumbnail(file("gross.png"), QSize(160, 210)).size(), QSize(160, 128));
    EXPECT_EQ(TextExtractor::thumbnail(file("gross.png"), QSize(84, 112)).size(), QSize(84, 67));
    EXPECT_EQ(TextExtractor::thumbnail(file("klein.jpg"), QSize(160, 210)).size(), QSize(100, 80));
}

TEST_F(TextExtractorTest, RenderDrawsAtTwiceThePointSizeAndCapsHugePages) {
    PdfPage huge = textPage({"Riesig"});
    // At twice the point size this page would be 28800 x 28800, about 829 megapixels. A limit near
    // 40 megapixels leaves a square of roughly 6320 pixels a side.
    huge.width = huge.height = 14400;
    writePdf(file("seiten.pdf"), {textPage({"A4"}), huge});
    // Declared before its pages, so that the pages are destroyed first and the document outlives
    // them.
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file("seiten.pdf").string()));
    const std::unique_ptr<poppler::page> a4(document->create_page(0));
    const std::unique_ptr<poppler::page> largest(document->create_page(1));

    EXPECT_EQ(TextExtractor::render(*a4).size(), QSize(1190, 1684));
    const QImage capped = TextExtractor::render(*largest);
    // A null picture has zero pixels and would satisfy the upper limit below, so it must be ruled
    // out first.
    ASSERT_FALSE(capped.isNull());
    EXPECT_LE(double(capped.width()) * capped.height(), ImageLoader::decodeLimitPixels);
    // The lower bound makes sure the page is reduced only about as far as the limit demands.
    EXPECT_GT(capped.width(), 6000);
    // A scale of zero leaves nothing to draw and gives a null picture.
    EXPECT_TRUE(TextExtractor::render(*a4, 0).isNull());
}

TEST(ImageLoaderTest, DecodeSizeKeepsWithinThePixelBudget) {
    struct Case {
        const char* name;
        QSize size;
        QSize fit;
        QSize expected;
    };
    // An empty `{}` is an invalid QSize: as `fit` it means no box, as `expected` it means refused.
    // The A3 scan has 69.6 megapixels, so both sides shrink by the square root of 40 / 69.6, about
    // 0.758, and are cut to whole numbers: 5318 x 7520, just under 40 megapixels. In the box case
    // 320 / 1000 is the smaller ratio, giving 320 x 256.
    const std::vector<Case> cases{
        {"small picture unchanged", {2480, 3508}, {}, {2480, 3508}},
        {"A3 at 600 dpi is reduced to 40 megapixels", {7016, 9921}, {}, {5318, 7520}},
        {"refused above 250 megapixels", {20000, 15000}, {}, {}},
        {"empty picture refused", {0, 100}, {}, {}},
        {"fitted into a box", {1000, 800}, {320, 420}, {320, 256}},
        {"never enlarged", {100, 80}, {320, 420}, {100, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageLoader::decodeSize(c.size, c.fit), c.expected);
    }
}

// A PNG whose left half is black and right half white, written row by row (a huge picture of
// a few hundred kilobytes).
void writeHalvesPng(const fs::path& path, int width, int height, int depth, int colourType, bool interlaced) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    // The lowest compression effort is enough, since rows made of two flat halves shrink well
    // anyway.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
        png_set_PLTE(png, info, palette, 2);
    }
    png_write_info(png, info);
    // Starts as all zeros, which is black in grey and index 0, black too, in the palette. The
    // buffer is one row only, because the rows of the picture are identical.
    std::vector<png_byte> row(png_get_rowbytes(png, info), 0);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // Eight pixels share a byte, the leftmost in the highest bit. At a width of 15000 the
        // white half starts at x = 7500: byte 937, remainder 4, so the bit is 0x80 >> 4 = 0x08.
        for (int x = width / 2; x < width; ++x) row[static_cast<std::size_t>(x / 8)] |= png_byte(0x80 >> (x % 8));
    } else {
        // Gives 2 bytes for 16-bit grey, 8 for 16-bit RGBA and 1 for 8-bit grey. Samples are all
        // zeros or all ones, so the byte order within 16 bits does not matter.
        const std::size_t pixelBytes = row.size() / static_cast<std::size_t>(width);
        const bool alpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA;
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const bool white = x >= static_cast<std::size_t>(width / 2);
            for (std::size_t b = 0; b < pixelBytes; ++b) {
                // The last quarter of an RGBA pixel is its alpha, bytes 6 and 7 of 8. They stay at
                // full value in the left half too, making it opaque black instead of transparent.
                const bool alphaByte = alpha && b >= pixelBytes - pixelBytes / 4;
                row[x * pixelBytes + b] = (white || alphaByte) ? 0xFF : 0;
            }
        }
    }
    // Seven passes when interlaced, otherwise one. libpng picks the pixels of the current pass
    // itself, so the complete set of rows has to be handed over in each pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// The mean grey of the left and of the right quarter.
std::pair<double, double> quarters(const QImage& image) {
    // The middle half is left out because scaling blends black and white around the edge: of 160
    // columns only 0 to 39 and 120 to 159 count, well away from column 80.
    const int width = image.width();
    return {meanGrey(image.copy(0, 0, width / 4, image.height())),
            meanGrey(image.copy(width - width / 4, 0, width / 4, image.height()))};
}

// Reads the current size of the address space, which the kernel gives in kB, hence the factor
// 1024. Without such a line the result is 0.
double virtualMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stod(line.substr(7)) * 1024;
    }
    return 0;
}

// Run in a child process: caps the address space, then reads `path` for recognition and as a preview with no more than 700 MB
// of address space beyond what the process holds; true when both came out right.
bool readsWithinMemoryCap(const fs::path& path) {
    // Measured just before the cap is set, so libraries already mapped do not eat into the 700 MB
    // left for reading.
    const double limit = virtualMemoryBytes() + 700.0 * 1024 * 1024;
    // Soft and hard limit are both lowered, and an ordinary process cannot raise the hard one
    // again, so this must not run in the test program itself.
    const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_AS, &cap);
    const QImage forText = ImageLoader::load(path, QSize(), ImageLoader::ocrLimitPixels);
    const QImage preview = TextExtractor::thumbnail(path, QSize(160, 210));
    const double pixels = double(forText.width()) * forText.height();
    // Takes the size from the file's header without decoding the pixels, so the check adds little
    // memory of its own under the cap.
    const double stored = double(QImageReader(QString::fromStdString(path.string())).size().width()) *
                          QImageReader(QString::fromStdString(path.string())).size().height();
    const auto [left, right] = quarters(forText);
    const auto [previewLeft, previewRight] = quarters(preview);
    // The size is checked from both sides: at most the recognition limit, but over 90 percent of
    // what was possible. For the 3000 x 3000 picture the 9 stored megapixels are the measure, for
    // the larger ones the limit is. The grey checks then show that both halves survived the
    // reduction.
    const bool good = !forText.isNull() && pixels <= ImageLoader::ocrLimitPixels &&
                      pixels > 0.9 * std::min(stored, ImageLoader::ocrLimitPixels) && left < 1 && right > 254 &&
                      preview.width() <= 320 && preview.height() <= 420 && previewLeft < 1 && previewRight > 254;
    if (!good) {
        // The parent learns only the exit code; the death test prints this output when the code is
        // not the expected one.
        std::fprintf(stderr, "%dx%d, %.0f/%.0f; preview %dx%d, %.0f/%.0f\n", forText.width(), forText.height(), left,
                     right, preview.width(), preview.height(), previewLeft, previewRight);
    }
    return good;
}

// Decoding a picture takes memory in proportion to what is made of it, not to what the file
// claims: each picture is read in a child process that may take only 700 MB more address space
// than it has. Decoding them whole would need from 1 to 3 GB.
TEST(ImageLoaderTest, HugePicturesOfAnyBitDepthAreReadWithinBoundedMemory) {
    struct Case {
        const char* name;
        int width;
        int height;
        int depth;
        int colourType;
        bool interlaced;
    };
    // Decoded whole and then shrunk, 16-bit grey took about 10 bytes per stored pixel and the
    // 1-bit palette 4: 0.8 and 0.9 GB.
    const std::vector<Case> cases{
        {"16-bit grey", 9000, 9000, 16, PNG_COLOR_TYPE_GRAY, false},
        {"16-bit RGBA", 5000, 5000, 16, PNG_COLOR_TYPE_RGB_ALPHA, false},
        {"1-bit palette", 15000, 15000, 1, PNG_COLOR_TYPE_PALETTE, false},
        {"interlaced 8-bit grey", 3000, 3000, 8, PNG_COLOR_TYPE_GRAY, true},
    };
    // The child runs the program anew: Qt's worker threads do not survive a bare fork().
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / "gross.png";
        // In this style the child starts the test from the top and may get a different temporary
        // folder, so the picture is written inside the statement, by the process that reads it.
        // Writing comes before the memory cap is set and is not subject to it.
        EXPECT_EXIT(
            {
                writeHalvesPng(path, c.width, c.height, c.depth, c.colourType, c.interlaced);
                std::exit(readsWithinMemoryCap(path) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(ImageLoaderTest, A3ScanAt600DpiIsReadAtAReducedSize) {
    QImage scan(7016, 9921, QImage::Format_Grayscale8);
    scan.fill(255);
    {
        // The inner block ends the painter before the picture is saved and released.
        QPainter painter(&scan);
        painter.fillRect(500, 500, 3000, 400, Qt::black);
    }
    std::string pattern = (fs::temp_directory_path() / "fildor-a3-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path path = fs::path(pattern) / "a3.jpg";
    // QImage stores dots per metre: 600 / 0.0254 is about 23622.
    scan.setDotsPerMeterX(23622);  // 600 dpi
    scan.setDotsPerMeterY(23622);
    ASSERT_TRUE(scan.save(QString::fromStdString(path.string()), "JPEG", 80));
    // Frees about 70 MB of pixels that are no longer needed before the file is decoded twice.
    scan = QImage();

    const QImage loaded = ImageLoader::load(path);
    const QImage forText = ImageLoader::load(path, QSize(), ImageLoader::ocrLimitPixels);
    // Removed before the first check on the results, since a fatal assertion would leave the test
    // and the folder behind.
    fs::remove_all(pattern);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_LE(double(loaded.width()) * loaded.height(), ImageLoader::decodeLimitPixels);
    // Both sides must shrink by the same factor, keeping the A3 proportion of about 1.414.
    EXPECT_NEAR(double(loaded.height()) / loaded.width(), 9921.0 / 7016.0, 0.01);
    EXPECT_GT(loaded.width(), 5000);
    // Read for recognition at about 10 megapixels, with the resolution of what was read.
    ASSERT_FALSE(forText.isNull());
    EXPECT_LE(double(forText.width()) * forText.height(), ImageLoader::ocrLimitPixels);
    // Ten of 69.6 megapixels means a factor of about 0.379 per side, so roughly 2660 columns are
    // expected; a much coarser reduction fails here.
    EXPECT_GT(forText.width(), 2600);
    // The resolution has to shrink with the pixels, because the sheet keeps its physical size: at
    // 2660 of 7016 columns, 600 dpi becomes about 227. The factor 0.0254 turns dots per metre into
    // dots per inch.
    EXPECT_NEAR(forText.dotsPerMeterX() * 0.0254, 600.0 * forText.width() / 7016, 2);
}

}  // namespace
}  // namespace fildor
