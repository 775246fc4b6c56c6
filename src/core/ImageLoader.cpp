#include "core/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <libheif/heif.h>

#include "core/UnicodeText.h"

namespace fildor::ImageLoader {
namespace {

// Qt refuses to allocate more than 256 MB for one picture by default; a picture that passes the
// refuse limit may need up to four bytes per pixel while a format without scaled decoding (PNG)
// is read whole and only then shrunk.
void raiseAllocationLimitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const int megabytes = static_cast<int>(std::ceil(refuseLimitPixels * 4 / (1024.0 * 1024.0))) + 16;
        QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), megabytes));
    });
}

QImage loadWithQt(const std::filesystem::path& path, QSize fitWithin) {
    raiseAllocationLimitOnce();
    QImageReader reader(QFile::decodeName(path.c_str()));
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // The reader scales before it turns the picture upright, so the box turns with it.
    if (fitWithin.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) {
        fitWithin.transpose();
    }
    const QSize target = decodeSize(stored, fitWithin);
    if (!target.isValid()) return {};
    if (target != stored) reader.setScaledSize(target);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return {};
    return image;
}

struct HeifDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image* image) const { heif_image_release(image); }
};

QImage loadWithLibheif(const std::filesystem::path& path, QSize fitWithin) {
    std::unique_ptr<heif_context, HeifDeleter> context(heif_context_alloc());
    if (!context) return {};
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, HeifDeleter> handle(rawHandle);
    // Width and height after the container's rotation and mirroring, which decoding applies.
    const QSize size(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    const QSize target = decodeSize(size, fitWithin);
    if (!target.isValid()) return {};

    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok) {
        return {};
    }
    std::unique_ptr<heif_image, HeifDeleter> image(rawImage);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || width <= 0 || height <= 0 || stride < width * 4) return {};
    QImage decoded(data, width, height, stride, QImage::Format_RGBA8888);
    if (decoded.size() == target) return decoded.copy();
    return decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QSize decodeSize(QSize size, QSize fitWithin, double limitPixels) {
    if (size.isEmpty()) return {};
    const double width = size.width();
    const double height = size.height();
    const double pixels = width * height;
    if (pixels > refuseLimitPixels) return {};
    double factor = 1.0;
    if (pixels > limitPixels) factor = std::sqrt(limitPixels / pixels);
    if (fitWithin.isValid() && !fitWithin.isEmpty()) {
        factor = std::min({factor, fitWithin.width() / width, fitWithin.height() / height});
    }
    if (factor >= 1.0) return size;
    return QSize(std::max(1, static_cast<int>(std::floor(width * factor))),
                 std::max(1, static_cast<int>(std::floor(height * factor))));
}

QImage load(const std::filesystem::path& path, QSize fitWithin) {
    if (text::lowerUtf8(path.extension().string()) == ".heic") return loadWithLibheif(path, fitWithin);
    return loadWithQt(path, fitWithin);
}

}  // namespace fildor::ImageLoader
