/*
 * Builds a PDF in memory as a list of object bodies, then joins them while noting the byte offset
 * of each for the cross-reference table. An object's number is its place in the list plus one, so
 * references are worked out from the list's size and the order of the appends must match them.
 * Pages, their contents and pictures come first, then the optional encryption object, and the
 * trailer closes the text. Writing to disk is a separate last step.
 */
#include "PdfFixture.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <QByteArray>
#include <QString>

namespace fildor::testing {
namespace {

// Gives one byte per character, as the font's encoding expects, and escapes what would end or
// alter the literal: a(b becomes (a\(b).
std::string latin1Literal(const std::string& utf8) {
    const QByteArray latin1 = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLatin1();
    std::string out = "(";
    for (const char c : latin1) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// Fixed notation, because PDF numbers have no exponent form; 16.8 gives 16.800.
std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

}  // namespace

PdfPage textPage(std::vector<std::string> lines) {
    PdfPage page;
    page.lines = std::move(lines);
    return page;
}

PdfPage picturePage(QImage picture) {
    PdfPage page;
    page.picture = std::move(picture);
    return page;
}

std::string pdfBytes(const std::vector<PdfPage>& pages, const PdfOptions& options) {
    // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, contents, picture (optional).
    std::vector<std::string> objects(3);
    std::string kids;
    for (const PdfPage& page : pages) {
        // With three objects present the first page is 4, its contents 5 and its picture 6. The
        // next page is then 7, or 6 if there was no picture, so the appends below must keep this
        // order.
        const int pageId = static_cast<int>(objects.size()) + 1;
        const int contentId = pageId + 1;
        const bool withPicture = !page.picture.isNull();
        const int pictureId = contentId + 1;
        kids += std::to_string(pageId) + " 0 R ";

        std::string content;
        if (withPicture) {
            // An image fills a unit square, which the matrix stretches to the page. q and Q
            // confine that scaling, so the text that follows keeps its own size.
            content += "q " + number(page.width) + " 0 0 " + number(page.height) + " 0 0 cm /Im0 Do Q\n";
        }
        if (!page.lines.empty()) {
            const double leading = page.fontSize * 1.4;
            // At 12 points the leading is 16.8, and on a page 842 high the first baseline lies at
            // 782; each T* then moves down by the leading.
            content += "BT /F1 " + number(page.fontSize) + " Tf " + number(leading) + " TL 56 " +
                       number(page.height - 60) + " Td\n";
            for (const std::string& line : page.lines) content += latin1Literal(line) + " Tj T*\n";
            content += "ET\n";
        }

        std::string pageObject = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(page.width) + " " +
                                 number(page.height) + "] /Rotate " + std::to_string(page.rotate) +
                                 " /Resources << /Font << /F1 3 0 R >>";
        if (withPicture) pageObject += " /XObject << /Im0 " + std::to_string(pictureId) + " 0 R >>";
        pageObject += " >> /Contents " + std::to_string(contentId) + " 0 R >>";
        objects.push_back(pageObject);
        // The length counts the content alone, not the line break before endstream.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
        if (withPicture) {
            const QImage grey = page.picture.convertToFormat(QImage::Format_Grayscale8);
            QByteArray raw;
            raw.reserve(grey.width() * grey.height());
            for (int y = 0; y < grey.height(); ++y) {
                // Scan lines are padded to a multiple of four bytes: a picture 5 wide has lines of
                // 8, and only the first 5 may be copied.
                raw.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
            }
            // qCompress puts a four-byte length before the zlib stream.
            const QByteArray packed = qCompress(raw, 6).mid(4);
            objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(grey.width()) +
                              " /Height " + std::to_string(grey.height()) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                              std::to_string(packed.size()) + " >>\nstream\n" + packed.toStdString() +
                              "\nendstream");
        }
    }
    // The places reserved at the start are filled now, since the list of pages is complete only
    // after the loop. No pages gives an empty list and a count of 0.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

    std::string trailerExtra;
    if (options.passwordLocked) {
        const std::string filler(64, 'A');
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /P -44 /O <" + filler + "> /U <" + filler + "> >>");
        // The encryption object was just appended, so the list's size is its number.
        trailerExtra = " /Encrypt " + std::to_string(objects.size()) +
                       " 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]";
    }

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so that it points at the object's number.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // One more than the objects, for entry 0, the head of the free list.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        // Readers find entries by position, so each must be exactly 20 bytes, including the space
        // before the line break.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

namespace {

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void writePdf(const std::filesystem::path& file, const std::vector<PdfPage>& pages, const PdfOptions& options) {
    writeBytes(file, pdfBytes(pages, options));
}

}  // namespace fildor::testing
