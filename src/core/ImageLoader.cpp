#include "core/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <libheif/heif.h>

#include "core/PngDecoder.h"
#include "core/RegularFileHandle.h"
#include "core/UnicodeText.h"

namespace fildor::ImageLoader {
namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;
// What a decoder that knows nothing better needs per stored pixel: 16 bits for each of four
// channels. libheif needs the decoded planes and the interleaved copy.
constexpr double kWholePixelBytes = 8;
constexpr double kHeifPixelBytes = 6;
// Whole decodes above this run one at a time, so that the extraction workers together stay near
// one budget rather than one each.
constexpr double kSharedTurnBytes = 64 * kMegabyte;

// Qt refuses to allocate more than 256 MB for one picture by default; what passes our own checks
// may need up to the budget.
void setAllocationLimitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(static_cast<int>(std::ceil(wholeDecodeBudgetBytes / kMegabyte)) + 16);
    });
}

std::unique_lock<std::mutex> turnFor(double bytes) {
    static std::mutex mutex;
    if (bytes < kSharedTurnBytes) return {};
    return std::unique_lock(mutex);
}

// Bytes that libjpeg keeps for the coefficients of the whole picture when the file has several
// scans (progressive, or the colours in scans of their own); 0 for a file read row by row.
// Nothing when the header cannot be read.
std::optional<double> jpegWholeImageBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const auto byte = [&in]() -> int { return in.get(); };
    if (byte() != 0xFF || byte() != 0xD8) return std::nullopt;
    bool progressive = false;
    int width = 0;
    int height = 0;
    std::vector<std::pair<int, int>> sampling;
    while (in) {
        int marker = byte();
        if (marker != 0xFF) return std::nullopt;
        while (marker == 0xFF) marker = byte();
        if (marker < 0 || marker == 0xD9) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        const int high = byte();
        const int length = (high << 8) | byte();
        if (!in || length < 2) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            byte();  // precision
            height = byte() << 8;
            height |= byte();
            width = byte() << 8;
            width |= byte();
            const int components = byte();
            if (!in || components <= 0) return std::nullopt;
            sampling.clear();
            for (int i = 0; i < components; ++i) {
                byte();  // identifier
                const int factors = byte();
                byte();  // quantisation table
                sampling.emplace_back(std::max(factors >> 4, 1), std::max(factors & 0x0F, 1));
            }
            if (!in || width <= 0 || height <= 0) return std::nullopt;
            in.ignore(length - 8 - 3 * components);
        } else if (marker == 0xDA) {
            const int inScan = byte();
            if (!in || sampling.empty()) return std::nullopt;
            if (!progressive && inScan >= static_cast<int>(sampling.size())) return 0.0;
            int widest = 1;
            int tallest = 1;
            for (const auto& [horizontal, vertical] : sampling) {
                widest = std::max(widest, horizontal);
                tallest = std::max(tallest, vertical);
            }
            double bytes = 0;
            for (const auto& [horizontal, vertical] : sampling) {
                const double blocksAcross = std::ceil(std::ceil(double(width) * horizontal / widest) / 8);
                const double blocksDown = std::ceil(std::ceil(double(height) * vertical / tallest) / 8);
                bytes += blocksAcross * blocksDown * 64 * 2;  // 64 coefficients of 16 bits per block
            }
            return bytes;
        } else {
            in.ignore(length - 2);
        }
    }
    return std::nullopt;
}

// Applies an EXIF orientation the way Qt's reader does: mirror and flip first, then a quarter
// turn clockwise.
QImage upright(QImage image, QImageIOHandler::Transformations turn) {
    if (image.isNull()) return image;
    const bool mirror = turn & QImageIOHandler::TransformationMirror;
    const bool flip = turn & QImageIOHandler::TransformationFlip;
    if (mirror || flip) image = image.mirrored(mirror, flip);
    if (turn & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
    return image;
}

QImage loadWithQt(const RegularFileHandle& file, QSize fitWithin, double limitPixels) {
    setAllocationLimitOnce();
    QImageReader reader(QString::fromStdString(file.path()));
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize stored = reader.size();
    const QImageIOHandler::Transformations turn = reader.transformation();
    // Decoding scales before the picture is turned upright, so the box turns with it.
    if (fitWithin.isValid() && (turn & QImageIOHandler::TransformationRotate90)) fitWithin.transpose();
    const QSize target = decodeSize(stored, fitWithin, limitPixels);
    if (!target.isValid()) return {};

    if (format == "png") return upright(PngDecoder::read(file.path(), target), turn);

    // Qt decodes a JPEG straight into about the wanted size, unless the file has several scans;
    // other formats are decoded whole and only then shrunk.
    double wholeBytes = 0;
    if (format == "jpeg") {
        const auto coefficients = jpegWholeImageBytes(file.path());
        if (!coefficients) return {};
        wholeBytes = *coefficients;
    } else {
        wholeBytes = double(stored.width()) * stored.height() * kWholePixelBytes;
    }
    if (wholeBytes > wholeDecodeBudgetBytes) return {};
    const auto turnTaken = turnFor(wholeBytes);

    reader.setAutoTransform(true);
    if (target != stored) reader.setScaledSize(target);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return {};
    // The reader keeps the stored resolution; recognition needs the one of the smaller picture.
    if (target != stored) {
        const double factor = double(target.width()) / stored.width();
        image.setDotsPerMeterX(static_cast<int>(std::lround(image.dotsPerMeterX() * factor)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(image.dotsPerMeterY() * factor)));
    }
    return image;
}

struct HeifDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// libheif asks to be initialised before its first use; left to itself it registers its decoders
// on first use, from whichever worker comes first. Done once, before the first picture, and never
// undone: the process keeps the decoders until it ends.
void readyLibheif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

QImage loadWithLibheif(const RegularFileHandle& file, QSize fitWithin, double limitPixels) {
    readyLibheif();
    std::unique_ptr<heif_context, HeifDeleter> context(heif_context_alloc());
    if (!context) return {};
    if (heif_context_read_from_file(context.get(), file.path().c_str(), nullptr).code != heif_error_Ok) return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, HeifDeleter> handle(rawHandle);
    // Width and height after the container's rotation and mirroring, which decoding applies.
    const QSize size(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    const QSize target = decodeSize(size, fitWithin, limitPixels);
    if (!target.isValid()) return {};
    // libheif decodes the whole picture; there is no smaller decoding to ask for.
    const double wholeBytes = double(size.width()) * size.height() * kHeifPixelBytes;
    if (wholeBytes > wholeDecodeBudgetBytes) return {};
    const auto turnTaken = turnFor(wholeBytes);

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

QImage load(const std::filesystem::path& path, QSize fitWithin, double limitPixels) {
    const auto file = RegularFileHandle::open(path);
    if (!file) return {};
    if (text::lowerUtf8(path.extension().string()) == ".heic") return loadWithLibheif(*file, fitWithin, limitPixels);
    return loadWithQt(*file, fitWithin, limitPixels);
}

}  // namespace fildor::ImageLoader
