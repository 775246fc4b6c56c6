/*
 * Reads a PNG into a QImage of a requested, at most equal size. read() checks the signature, lets
 * readHeader() set up libpng's conversion to 8-bit samples, and checks sizes against the budget
 * before it allocates pixels. Rows of a non-interlaced picture then pass one at a time through
 * Shrinker, while an interlaced one is decoded whole and scaled by Qt. A libpng error in either
 * reading function comes back as false, and read() then returns a null image rather than a partial
 * one.
 */
#include "core/PngDecoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <memory>
#include <vector>

namespace fildor::PngDecoder {
namespace {

// The widest sample libpng may hold for a pixel (16-bit RGBA), in bytes.
constexpr double kWidestPixelBytes = 8;

// Adds stored rows, top to bottom, into the rows of a picture of at most the same size: each
// stored pixel counts wholly for the one result pixel it falls in (an area average).
class Shrinker {
public:
    // The result has to be no larger than the source in either direction, so that each result
    // pixel receives at least one stored pixel and flush() never divides by zero. It is held by
    // reference and must outlive this object, and its format must use `channels` bytes per pixel.
    Shrinker(int sourceWidth, int sourceHeight, int channels, QImage& result)
        : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), channels_(channels), result_(result),
          sums_(static_cast<std::size_t>(result.width()) * static_cast<std::size_t>(channels), 0) {}

    // Takes the rows strictly in order, as sourceY_ alone tells which one this is. With 5 stored
    // rows and 2 result rows, rows 0 to 2 go to result row 0 and rows 3 and 4 to row 1; the change
    // of target at row 3 writes out row 0 first.
    void addRow(const uint8_t* row) {
        const auto rowTarget = static_cast<int>(static_cast<uint64_t>(sourceY_) * static_cast<uint64_t>(result_.height()) /
                                                static_cast<uint64_t>(sourceHeight_));
        if (rowTarget != targetY_) flush();
        targetY_ = rowTarget;
        int column = 0;
        int64_t next = boundary(1);
        for (int x = 0; x < sourceWidth_; ++x) {
            // One step is enough, since each result column spans at least one stored column.
            if (x >= next) next = boundary(++column + 1);
            uint64_t* sum = &sums_[static_cast<std::size_t>(column) * static_cast<std::size_t>(channels_)];
            const uint8_t* pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_);
            for (int channel = 0; channel < channels_; ++channel) sum[channel] += pixel[channel];
        }
        ++rowsInTarget_;
        ++sourceY_;
    }

    // Writes the last result row, which no later row pushes out. Without this call it would stay
    // uninitialised.
    void finish() {
        if (rowsInTarget_ > 0) flush();
    }

private:
    // The first stored column of result column `column`.
    int64_t boundary(int column) const {
        const auto width = static_cast<int64_t>(result_.width());
        // Rounds up, matching the downward rounding that addRow() uses for rows. For 5 stored and
        // 2 result columns the boundaries are 0, 3 and 5, so the columns average 3 and 2 pixels.
        return (static_cast<int64_t>(column) * sourceWidth_ + width - 1) / width;
    }

    void flush() {
        uint8_t* out = result_.scanLine(targetY_);
        for (int column = 0; column < result_.width(); ++column) {
            const auto count = static_cast<uint64_t>(boundary(column + 1) - boundary(column)) * rowsInTarget_;
            for (int channel = 0; channel < channels_; ++channel) {
                uint64_t& sum = sums_[static_cast<std::size_t>(column) * static_cast<std::size_t>(channels_) +
                                      static_cast<std::size_t>(channel)];
                // Half the count is added to round to nearest: a sum of 10 over 6 pixels gives (10
                // + 3) / 6 = 2.
                out[column * channels_ + channel] = static_cast<uint8_t>((sum + count / 2) / count);
                sum = 0;
            }
        }
        rowsInTarget_ = 0;
    }

    int sourceWidth_;
    int sourceHeight_;
    int channels_;
    QImage& result_;
    std::vector<uint64_t> sums_;
    int sourceY_ = 0;
    int targetY_ = 0;
    uint64_t rowsInTarget_ = 0;
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;  // 1 (grey) or 4 (RGBA, or RGB with a filler byte)
    bool alpha = false;
    int passes = 1;
    png_size_t rowBytes = 0;
    png_uint_32 dotsPerMeterX = 0;
    png_uint_32 dotsPerMeterY = 0;
};

// libpng requires that its error handler does not return. The jump lands in whichever of the two
// reading functions called setjmp() last.
[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// libpng reports errors by jumping back to the setjmp() of these two functions: neither holds
// anything that would need a destructor.
bool readHeader(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int depth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &depth, &colourType, nullptr, nullptr, nullptr);
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    // A tRNS chunk carries transparency without the alpha bit in the colour type; png_set_expand()
    // turns it into an alpha channel, so it has to count here.
    header->alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to an alpha channel
    png_set_scale_16(png);
    if (grey && !header->alpha) {
        header->channels = 1;
    } else {
        // Qt's formats chosen in read() are either one grey byte or four bytes, so grey with alpha
        // is widened to RGBA, and opaque colour gets a filler of 0xff, the value RGBX8888 expects.
        if (grey) png_set_gray_to_rgb(png);
        if (!header->alpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        header->channels = 4;
    }
    header->passes = png_set_interlace_handling(png);
    // Has to follow all the png_set_ calls: only then does the row size describe the converted
    // rows.
    png_read_update_info(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    int unit = 0;
    // Without the metre as unit, pHYs gives only the pixel's aspect ratio, so the values are
    // dropped.
    if (png_get_pHYs(png, info, &header->dotsPerMeterX, &header->dotsPerMeterY, &unit) == 0 ||
        unit != PNG_RESOLUTION_METER) {
        header->dotsPerMeterX = header->dotsPerMeterY = 0;
    }
    return true;
}

// With `wholeRows` set, libpng runs all interlace passes into those rows, and `row` and `shrinker`
// may be null. Otherwise both are needed and the picture must not be interlaced.
bool readRows(png_structp png, png_bytep row, png_uint_32 height, Shrinker* shrinker, png_bytepp wholeRows) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (wholeRows) {
        png_read_image(png, wholeRows);
        return true;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        shrinker->addRow(row);
    }
    return true;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

struct ReadStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Also copes with a reader whose creation stopped halfway, because libpng ignores a null read
    // struct.
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

QImage read(const std::string& path, QSize target) {
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return {};
    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        return {};
    }
    ReadStruct reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!reader.png) return {};
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return {};
    png_init_io(reader.png, file.get());
    // The signature has already been consumed from the file; libpng would otherwise look for it
    // again.
    png_set_sig_bytes(reader.png, sizeof signature);

    Header header;
    if (!readHeader(reader.png, reader.info, &header)) return {};
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    // The row buffers are sized from width and channels, so a converted row of another length must
    // not get through to decoding.
    if (width <= 0 || height <= 0 || header.rowBytes != static_cast<png_size_t>(width) * header.channels) return {};
    if (!target.isValid() || target.width() > width || target.height() > height) return {};
    // libpng keeps the stored row and the one before it; the decoded row comes on top.
    if (width * kWidestPixelBytes * 3 > workingBudgetBytes) return {};

    const QImage::Format format = header.channels == 1 ? QImage::Format_Grayscale8
                                  : header.alpha       ? QImage::Format_RGBA8888
                                                       : QImage::Format_RGBX8888;
    QImage result;
    if (header.passes > 1) {
        // Interlaced: the passes fill every row bit by bit, so the picture is decoded whole.
        if (static_cast<double>(width) * height * header.channels > workingBudgetBytes) return {};
        QImage whole(width, height, format);
        if (whole.isNull()) return {};
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = whole.scanLine(y);
        if (!readRows(reader.png, nullptr, header.height, nullptr, rows.data())) return {};
        result = target == whole.size() ? std::move(whole)
                                        : whole.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        result = QImage(target, format);
        // Also catches a target side of zero, which isValid() accepts and which would make
        // Shrinker divide by zero.
        if (result.isNull()) return {};
        // The buffer and the shrinker live here and not in readRows(), so that a jump out of
        // libpng skips no destructor.
        std::vector<png_byte> row(header.rowBytes);
        Shrinker shrinker(width, height, header.channels, result);
        if (!readRows(reader.png, row.data(), header.height, &shrinker, nullptr)) return {};
        shrinker.finish();
    }
    // Scaled per axis so that the printed size stays the same: 11811 dots per metre at 2480 pixels
    // become 5906 at 1240.
    if (header.dotsPerMeterX > 0 && header.dotsPerMeterY > 0) {
        result.setDotsPerMeterX(static_cast<int>(std::lround(header.dotsPerMeterX * double(target.width()) / width)));
        result.setDotsPerMeterY(static_cast<int>(std::lround(header.dotsPerMeterY * double(target.height()) / height)));
    }
    return result;
}

}  // namespace fildor::PngDecoder
