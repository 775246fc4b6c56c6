/*
 * Both ways in, read and writeImage, end in store, which claims a free name, writes and syncs the
 * bytes, and calls the import action with the path once the file is closed. An image is first
 * decoded and encoded to JPEG in memory, so a picture that cannot be read leaves no file behind.
 * The action runs inside the call, before true is returned.
 */
#include "app/ImportWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <cerrno>
#include <system_error>

#include "core/Store.h"

namespace fildor {

namespace {

constexpr int kJpegQuality = 85;
constexpr int kMaxSuffix = 9999;

// Writes everything or removes the file again.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take only part of the bytes: of 10000 with 4096 taken, the next round starts at
    // byte 4096 with 5904 left.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= written;
    }
    // An error the system held back while buffering can still show here, so success waits for the
    // sync.
    return ::fsync(fd) == 0;
}

}  // namespace

ImportWriter::ImportWriter(std::filesystem::path folder, const Clock& clock)
    : folder_(std::move(folder)), clock_(clock) {}

std::filesystem::path ImportWriter::defaultFolder() { return Store::dataFolder() / "Import"; }

QString ImportWriter::baseName(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QStringLiteral("Scan ") + QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

bool ImportWriter::read(const Payload& payload) {
    if (payload.pdf) return store(*payload.pdf, ".pdf");  // no second try with the image
    if (!payload.image) return false;
    // A photo's orientation tag is lost in the new JPEG: turn the pixels upright first.
    QBuffer source;
    source.setData(*payload.image);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(true);
    return writeImage(reader.read());
}

bool ImportWriter::writeImage(const QImage& image) {
    if (image.isNull()) return false;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", kJpegQuality) || jpeg.isEmpty()) return false;
    return store(jpeg, ".jpg");
}

bool ImportWriter::store(const QByteArray& bytes, const char* extension) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);  // a failure shows in the write below
    const std::string base = baseName(clock_.now()).toStdString();
    // The first try has no number; if that name is taken, n = 2 gives "Scan … 2.pdf". After 9999
    // taken names the import fails.
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const std::string name = base + (n == 1 ? std::string() : " " + std::to_string(n)) + extension;
        const std::filesystem::path target = folder_ / name;
        // O_EXCL checks and creates in one step, so two imports within the same second cannot open
        // the same file.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool complete = writeAll(fd, bytes);
        // Closed even after a failed write, so the descriptor is not leaked.
        const bool closed = ::close(fd) == 0;
        if (!complete || !closed) {
            std::filesystem::remove(target, ignored);
            return false;
        }
        if (onImport_) onImport_(target);
        return true;
    }
    return false;
}

}  // namespace fildor
