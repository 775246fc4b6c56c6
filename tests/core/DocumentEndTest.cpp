// Whether a document ends where its format says: whole files of each format, the same files cut at
// several points, bytes after the end, and files of no known format.

#include "core/DocumentEnd.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "support/PdfFixture.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::TemporaryFolder;

// Noise, so that the compressed data is long and holds 0xFF bytes.
QImage noisePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    // The seed is fixed and std::mt19937 gives the same sequence everywhere, so with the same
    // encoder the files and the cut points stay the same from run to run.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
    return picture;
}

std::string encoded(const QImage& picture, const char* format, bool progressive = false) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(picture)) << format;
    return buffer.data().toStdString();
}

// Most significant byte first, as box sizes are stored: 508 is 0x000001FC and becomes 00 00 01 FC.
std::string bigEndian32(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The stated size counts the eight header bytes too: a payload of 500 bytes gives a size of 508.
// The type has to be four characters long, or the payload would start at the wrong place.
std::string box(const std::string& type, const std::string& payload) {
    return bigEndian32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

// The top-level boxes of a HEIC file as a phone writes them: file type, metadata, media data.
std::string heicBoxes(const std::string& media) {
    // The length 16 is needed because the literal holds zero bytes; without it the string would
    // end after the first "heic". The file type box is then 24 bytes long and the metadata box
    // 128, so the media data box starts at offset 152.
    return box("ftyp", std::string("heic\0\0\0\0mif1heic", 16)) + box("meta", std::string(120, '\x01')) +
           box("mdat", media);
}

// A HEIC encoded by libheif; empty where it has no HEVC encoder.
std::string libheifHeic(const TemporaryFolder& temp) {
    const QImage rgb = noisePicture(64, 48).convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    heif_encoder* encoder = nullptr;
    std::string bytes;
    // The chain stops at the first step that fails and leaves the later pointers null, which is
    // why the releases below ask first.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok) {
        int stride = 0;
        // The stride is the distance between two rows of the plane and can be more than three
        // times the width, and QImage pads its rows in its own way. So each row is copied
        // separately, 64 * 3 = 192 bytes at a time.
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + y * stride, rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
        const auto file = temp / "libheif.heic";
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
            heif_context_write_to_file(context, file.c_str()).code == heif_error_Ok)
            bytes = testing::readFile(file);
    }
    if (encoder) heif_encoder_release(encoder);
    if (image) heif_image_release(image);
    heif_context_free(context);
    return bytes;
}

// One file to be judged. The samples of all formats keep the default extension, so a JPEG, PNG or
// HEIC written as .pdf must still be known by its content; the short beginnings further down get
// an extension that fits.
struct Case {
    std::string what;
    std::string bytes;
    DocumentEnd expected;
    // The file's extension.
    std::string extension = ".pdf";
};

// A PDF whose first dictionary states its whole length, as a linearizing tool writes it: the first
// page's part ends with an "%%EOF" of its own.
std::string linearizedPdf() {
    // Ten digits hold the place, so the number can be put in later without moving a byte or
    // changing the very length it states.
    const std::string lengthField = "0000000000";
    std::string bytes = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Linearized 1 /L " + lengthField +
                        " /H [ 600 120 ] /O 4 /E 900 /N 1 /T 1000 >>\nendobj\n"
                        "2 0 obj\n<< /Type /XRef /Size 5 >>\nstream\n" +
                        std::string(300, '\x21') +
                        "\nendstream\nendobj\nstartxref\n0\n%%EOF\n"
                        "4 0 obj\n<< /Type /Page >>\nendobj\n3 0 obj\n<< /Length 2000 >>\nstream\n" +
                        std::string(2000, '\x42') + "\nendstream\nendobj\nstartxref\n216\n%%EOF\n";
    const std::string length = std::to_string(bytes.size());
    // The number is padded with zeros to the same ten digits, as 2700 would become 0000002700. The
    // search finds the field because no other run of ten zeros stands before it.
    bytes.replace(bytes.find(lengthField), lengthField.size(),
                  std::string(lengthField.size() - length.size(), '0') + length);
    return bytes;
}

const char* name(DocumentEnd end) {
    switch (end) {
        case DocumentEnd::whole: return "whole";
        case DocumentEnd::cutShort: return "cutShort";
        case DocumentEnd::unknownFormat: return "unknownFormat";
    }
    return "?";
}

TEST(DocumentEnd, EachFormatWholeAndCutShort) {
    TemporaryFolder temp;
    const std::string pdf = testing::pdfBytes({testing::textPage({"Stadtwerke Beispiel GmbH", "Rechnung 4711"})});
    const std::string jpeg = encoded(noisePicture(160, 120), "jpeg");
    const std::string progressive = encoded(noisePicture(160, 120), "jpeg", true);
    // An EXIF-like segment that carries a small picture with an end-of-image marker of its own.
    const std::string thumbnail = "Exif\0\0" + std::string("\xFF\xD8\xFF\xD9", 4) + std::string(200, '\x11');
    // The segment goes in right behind the two-byte start marker. Its length field is two bytes,
    // high byte first, and counts itself as well as the payload, hence the + 2; with a wrong value
    // a reader would look for the next marker in the wrong place.
    const std::string withThumbnail = jpeg.substr(0, 2) + "\xFF\xE1" +
                                      std::string{char((thumbnail.size() + 2) >> 8), char(thumbnail.size() + 2)} +
                                      thumbnail + jpeg.substr(2);
    const std::string png = encoded(noisePicture(160, 120), "png");
    // The boxes hold filler and no picture that could be decoded, so calling this file whole rests
    // on the box structure alone.
    const std::string heic = heicBoxes(std::string(3000, '\x22'));
    const std::string realHeic = libheifHeic(temp);
    ASSERT_GT(progressive.size(), 1000u);

    std::vector<Case> cases;
    struct Sample {
        const char* format;
        std::string bytes;
        // Where the file is cut; each must leave it short.
        std::vector<std::size_t> cuts;
    };
    // The last marker is wanted. Cutting at it removes the marker, cutting three bytes later
    // leaves "%%E".
    const std::size_t eofAt = pdf.rfind("%%EOF");
    ASSERT_NE(eofAt, std::string::npos);
    // Two of the cuts fall on special places. The PNG loses exactly its closing chunk of 12 bytes
    // (length, type and checksum, 4 each), so what is left still ends where a chunk ends. The HEIC
    // cut at 24 + 4 keeps the file type box and only the size field of the box after it.
    std::vector<Sample> samples{
        {"pdf", pdf, {pdf.size() / 2, eofAt, eofAt + 3}},
        {"jpeg", jpeg, {jpeg.size() / 3, jpeg.size() / 2, jpeg.size() - 1}},
        {"progressive jpeg", progressive, {progressive.size() / 3, progressive.size() * 3 / 5, progressive.size() - 1}},
        {"jpeg with a thumbnail", withThumbnail, {2 + 4 + 6 + 4, 2 + 4 + thumbnail.size(), withThumbnail.size() / 2}},
        {"png", png, {png.size() / 2, png.size() - 12, png.size() - 1}},
        {"heic", heic, {heic.size() / 2, heic.size() - 1, 24 + 4}},
    };
    if (!realHeic.empty()) samples.push_back({"heic by libheif", realHeic, {realHeic.size() * 3 / 5, realHeic.size() - 1}});
    for (const Sample& sample : samples) {
        cases.push_back({std::string(sample.format) + " whole", sample.bytes, DocumentEnd::whole});
        for (const std::size_t cut : sample.cuts)
            cases.push_back({std::string(sample.format) + " cut at " + std::to_string(cut) + " of " +
                                 std::to_string(sample.bytes.size()),
                             sample.bytes.substr(0, cut), DocumentEnd::cutShort});
    }

    // What may follow the end, and what ends elsewhere than at the last byte.
    const std::string update = "\n4 0 obj\n<< /Type /Annot >>\nstream\n" + std::string(2000, 'x');
    // A size field of 1 means that the real size follows the type as eight bytes. Here its upper
    // half is zero and its lower half is 516: 16 bytes of header (4 + 4 + 8) and 500 of data.
    const std::string largeBox = bigEndian32(1) + "mdat" + std::string(4, '\0') + bigEndian32(16 + 500) +
                                 std::string(500, '\x33');
    const std::string ftyp = box("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
    const std::string meta = box("meta", std::string(120, '\x01'));
    const std::string linearized = linearizedPdf();
    // The first "%%EOF" is five characters and a line break, so the cut file ends like a complete
    // PDF, and only the length stated in its first dictionary tells that the rest is absent.
    const std::size_t firstPageEnd = linearized.find("%%EOF\n") + 6;
    // With this behind it the file is longer than its dictionary states, and must still count as
    // whole.
    const std::string otherUpdate = "5 0 obj\n<< /Type /Annot >>\nendobj\nstartxref\n3000\n%%EOF\n";
    // A box size of 0 means that the box runs to the end of the file. With such a media data box
    // the HEIC is whole; with such a metadata box no media data can follow, so it is cut short. A
    // size of 3 is impossible because the header alone takes 8 bytes. In the PDF with a
    // half-written update the old "%%EOF" is still there, but more than 2000 bytes before the end.
    const std::vector<Case> more{
        {"pdf with a line break after the end", pdf + "\r\n\r\n", DocumentEnd::whole},
        {"pdf with its header after a few bytes", "\x01\x02junk\n" + pdf, DocumentEnd::whole},
        {"pdf whose update is half written", pdf + update, DocumentEnd::cutShort},
        {"pdf whose update is written", pdf + update + "\nendstream\nendobj\n%%EOF\n", DocumentEnd::whole},
        {"jpeg with a phone's video after the end", jpeg + box("ftyp", "mp42") + std::string(8000, '\x44'),
         DocumentEnd::whole},
        {"jpeg with fill bytes before its end", jpeg.substr(0, jpeg.size() - 2) + "\xFF\xFF\xFF\xD9",
         DocumentEnd::whole},
        {"png with bytes after its end", png + std::string(100, '\0'), DocumentEnd::whole},
        {"heic whose last box runs to the end", ftyp + meta + bigEndian32(0) + "mdat" + std::string(700, '\x55'),
         DocumentEnd::whole},
        {"heic with a 64-bit box size", ftyp + meta + largeBox, DocumentEnd::whole},
        {"heic with a 64-bit box size cut short", ftyp + meta + largeBox.substr(0, 300), DocumentEnd::cutShort},
        // Each ends where a box ends, yet no picture is there yet.
        {"heic cut after its file type", ftyp, DocumentEnd::cutShort, ".heic"},
        {"heic cut after its file type and metadata", ftyp + meta, DocumentEnd::cutShort, ".heic"},
        {"heic without metadata", ftyp + box("mdat", std::string(500, '\x55')), DocumentEnd::cutShort, ".heic"},
        {"heic whose metadata runs to the end", ftyp + bigEndian32(0) + "meta" + std::string(300, '\x01'),
         DocumentEnd::cutShort, ".heic"},
        {"iso media file of another brand", box("ftyp", std::string("isom\0\0\0\0isom", 12)) +
                                               box("mdat", std::string(500, '\x55')),
         DocumentEnd::whole, ".heic"},
        {"linearized pdf", linearized, DocumentEnd::whole},
        {"linearized pdf cut after its first page's end", linearized.substr(0, firstPageEnd), DocumentEnd::cutShort},
        {"linearized pdf one byte short", linearized.substr(0, linearized.size() - 1), DocumentEnd::cutShort},
        {"linearized pdf with an update after it", linearized + otherUpdate, DocumentEnd::whole},
        // Padding after the end is no missing part; other bytes after it are.
        {"pdf with 2 KiB of zero bytes after the end", pdf + std::string(2048, '\0'), DocumentEnd::whole},
        {"pdf with 8 KiB of zero bytes after the end", pdf + std::string(8192, '\0'), DocumentEnd::whole},
        {"pdf with white space and zero bytes after the end", pdf + "  \r\n\t" + std::string(3000, '\0') + "\n \f",
         DocumentEnd::whole},
        {"pdf with 4 KiB of other bytes after the end", pdf + std::string(4096, '\x7A'), DocumentEnd::cutShort},
        // Too short to tell the format by, yet the start of one.
        {"pdf cut after 3 bytes", pdf.substr(0, 3), DocumentEnd::cutShort},
        {"jpeg cut after 2 bytes", jpeg.substr(0, 2), DocumentEnd::cutShort, ".jpg"},
        {"png cut after 5 bytes", png.substr(0, 5), DocumentEnd::cutShort, ".png"},
        {"heic cut after 3 bytes", ftyp.substr(0, 3), DocumentEnd::cutShort, ".heic"},
        {"3 bytes of text named like a picture", "abc", DocumentEnd::unknownFormat, ".jpg"},
        {"text named like a document", "1234", DocumentEnd::unknownFormat},
        {"empty", "", DocumentEnd::unknownFormat},
        {"jpeg broken before its end", jpeg.substr(0, 2) + "\x12\x34" + jpeg.substr(4), DocumentEnd::unknownFormat},
        {"heic with an impossible box size", ftyp + bigEndian32(3) + "mdat", DocumentEnd::unknownFormat},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    int n = 0;
    for (const Case& c : cases) {
        const auto file = temp / ("datei" + std::to_string(++n) + c.extension);
        testing::writeFile(file, c.bytes);
        // A mismatch is noted and the loop goes on, so one run shows every case that fails.
        EXPECT_STREQ(name(documentEndOf(file)), name(c.expected)) << c.what;
    }
}

// Only a regular file is read: a pipe is not waited on, a link is not followed, nothing is nothing.
TEST(DocumentEnd, OnlyARegularFileIsRead) {
    TemporaryFolder temp;
    const auto whole = temp / "ganz.pdf";
    testing::writePdf(whole, {testing::textPage({"Brief"})});
    // Settles first that the target itself is whole; the link's unknownFormat below can then only
    // come from the link.
    ASSERT_EQ(documentEndOf(whole), DocumentEnd::whole);
    const auto link = temp / "verweis.pdf";
    std::filesystem::create_symlink(whole, link);
    const auto pipe = temp / "rohr.pdf";
    // Nobody writes to this pipe, so an ordinary open for reading would wait for ever.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& file : {link, pipe, temp / "fehlt.pdf", temp.path()})
        EXPECT_EQ(documentEndOf(file), DocumentEnd::unknownFormat) << file;
}

}  // namespace
}  // namespace fildor
