/*
 * Runs ImportWriter against a temporary folder and a fake clock, so that file names made from the
 * time can be predicted. The fixture registers a callback that appends the paths it receives to
 * handed, and the tests compare that list with what lies on disk. Input goes in as raw PDF or
 * image bytes through read, or as a decoded picture through writeImage. A refused import shows as
 * a false return with handed left empty.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <vector>

#include "app/ImportWriter.h"
#include "support/FakeClock.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FakeClock;
using testing::TemporaryFolder;

// 2025-03-14 09:41:07.400 in Berlin (CET).
const system_clock::time_point kWhen = sys_days{2025y / 3 / 14} + 8h + 41min + 7s + 400ms;

// Quality -1 is Qt's default for the format. With the same Qt encoder and quality the bytes can be
// compared directly, which the JPEG test relies on.
QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage picture() {
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    return image;
}

class ImportWriterTest : public ::testing::Test {
protected:
    ImportWriterTest() : writer(tmp / "data/Fildor/Import", clock) {
        writer.setOnImport([this](const fs::path& file) { handed.push_back(file); });
    }
    // The existence check comes first because directory_iterator throws on a missing folder, and
    // the writer may not have made one yet.
    std::vector<fs::path> filesInFolder() const {
        std::vector<fs::path> files;
        if (fs::exists(writer.folder()))
            for (const auto& entry : fs::directory_iterator(writer.folder())) files.push_back(entry.path());
        return files;
    }

    // The order of members matters: tmp and clock must exist before writer, whose constructor
    // takes both.
    TemporaryFolder tmp;
    FakeClock clock{kWhen};
    ImportWriter writer;
    std::vector<fs::path> handed;
};

TEST_F(ImportWriterTest, PdfBytesAreStoredUnchangedUnderTheScanNameAndHandedOnOnce) {
    const QByteArray pdf("%PDF-1.4\n\x00\xff binary\n%%EOF\n", 28);
    ASSERT_TRUE(writer.read({.pdf = pdf, .image = std::nullopt}));
    // kWhen is 08:41:07.400 in UTC, so the name carries the Berlin hour 09 and drops the 400 ms.
    const fs::path expected = writer.folder() / "Scan 2025-03-14 09.41.07.pdf";
    ASSERT_EQ(handed, std::vector<fs::path>{expected});
    EXPECT_EQ(testing::readFile(expected), pdf.toStdString());
}

TEST_F(ImportWriterTest, ImageBytesBecomeAJpegAtQuality85) {
    const QImage image = picture();
    ASSERT_TRUE(writer.read({.pdf = std::nullopt, .image = encoded(image, "PNG")}));
    const fs::path expected = writer.folder() / "Scan 2025-03-14 09.41.07.jpg";
    ASSERT_EQ(handed, std::vector<fs::path>{expected});
    const std::string stored = testing::readFile(expected);
    // The neighbouring qualities 80 and 90 must give other bytes; otherwise the match at 85 would
    // not pin down the setting.
    EXPECT_EQ(stored, encoded(image, "JPEG", 85).toStdString());
    EXPECT_NE(stored, encoded(image, "JPEG", 80).toStdString());
    EXPECT_NE(stored, encoded(image, "JPEG", 90).toStdString());
}

// A JPEG whose EXIF orientation says "turn 90° clockwise to show", as cameras write them.
QByteArray turnedPhoto(const QImage& pixels) {
    const QByteArray jpeg = encoded(pixels, "JPEG", 90);
    // The length field 0x0022 is 34: 2 bytes for itself, 6 for "Exif", 8 of TIFF header, 2 for the
    // entry count, 12 for the one entry and 4 for the next-directory offset. The entry is tag
    // 0x0112, orientation, with value 6, in little-endian order.
    static const char exif[] = "\xff\xe1\x00\x22" "Exif\0\0" "II\x2a\0\x08\0\0\0" "\x01\0"
                               "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0" "\0\0\0\0";
    // The segment goes right after the two-byte start-of-image marker. Taking one off sizeof drops
    // the literal's closing NUL.
    return jpeg.left(2) + QByteArray(exif, sizeof exif - 1) + jpeg.mid(2);
}

TEST_F(ImportWriterTest, APhotoTaggedAsTurnedIsStoredUpright) {
    const QByteArray photo = turnedPhoto(picture());  // 64 × 48 pixels, shown as 48 × 64
    ASSERT_EQ(QImage::fromData(photo).size(), QSize(64, 48));
    ASSERT_TRUE(writer.read({.pdf = std::nullopt, .image = photo}));
    ASSERT_EQ(handed.size(), 1u);
    // QImage ignores the orientation tag when it loads a file, so 48 × 64 here means the stored
    // pixels themselves were turned.
    EXPECT_EQ(QImage(QString::fromStdString(handed[0].string())).size(), QSize(48, 64));
}

TEST_F(ImportWriterTest, PdfAndImageTogetherGiveOnlyThePdf) {
    ASSERT_TRUE(writer.read({.pdf = QByteArray("%PDF-1.4"), .image = encoded(picture(), "PNG")}));
    const auto files = filesInFolder();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".pdf");
}

TEST_F(ImportWriterTest, NothingUsableWritesNothingAndCallsNothing) {
    EXPECT_FALSE(writer.read({}));
    EXPECT_FALSE(writer.read({.pdf = std::nullopt, .image = QByteArray("not an image")}));
    EXPECT_FALSE(writer.writeImage(QImage()));
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(ImportWriterTest, ImportsWithinTheSameSecondNeverReplaceEachOther) {
    ASSERT_TRUE(writer.read({.pdf = QByteArray("first"), .image = std::nullopt}));
    // 400 ms plus 300 ms is 700 ms, so the second in the name does not change.
    clock.advance(300ms);  // still 09.41.07
    ASSERT_TRUE(writer.read({.pdf = QByteArray("second"), .image = std::nullopt}));
    ASSERT_TRUE(writer.read({.pdf = QByteArray("third"), .image = std::nullopt}));
    // The picture gets the plain name although three PDFs share its second: a number is added just
    // when the full name, extension included, is taken.
    ASSERT_TRUE(writer.writeImage(picture()));
    const fs::path folder = writer.folder();
    EXPECT_EQ(handed, (std::vector<fs::path>{folder / "Scan 2025-03-14 09.41.07.pdf",
                                             folder / "Scan 2025-03-14 09.41.07 2.pdf",
                                             folder / "Scan 2025-03-14 09.41.07 3.pdf",
                                             folder / "Scan 2025-03-14 09.41.07.jpg"}));
    EXPECT_EQ(testing::readFile(folder / "Scan 2025-03-14 09.41.07.pdf"), "first");
    EXPECT_EQ(testing::readFile(folder / "Scan 2025-03-14 09.41.07 3.pdf"), "third");
}

TEST_F(ImportWriterTest, AFolderThatCannotBeMadeEndsQuietly) {
    // A regular file at data/Fildor makes it impossible to create data/Fildor/Import below it. The
    // failure must come back as false, not as an exception.
    testing::writeFile(tmp / "data/Fildor", "a file where the folder belongs");
    EXPECT_FALSE(writer.read({.pdf = QByteArray("%PDF-1.4"), .image = std::nullopt}));
    EXPECT_TRUE(handed.empty());
}

TEST(ImportWriter, DefaultFolderIsImportInTheDataFolder) {
    EXPECT_EQ(ImportWriter::defaultFolder().filename(), "Import");
    EXPECT_EQ(ImportWriter::defaultFolder().parent_path().filename(), "Fildor");
}

}  // namespace
}  // namespace fildor
