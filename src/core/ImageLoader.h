#pragma once
// Decodes a picture file (JPEG, PNG, HEIC) upright and within a pixel budget, so that a hostile
// or huge file can neither crash the program nor exhaust its memory.

#include <filesystem>

#include <QImage>
#include <QSize>

namespace fildor::ImageLoader {

// Pictures above this many pixels are decoded at a reduced size (an A3 page at 600 dpi, about
// 70 megapixels, is still read, just smaller).
inline constexpr double decodeLimitPixels = 40e6;
// A header that claims more pixels than this is refused outright.
inline constexpr double refuseLimitPixels = 250e6;

// The picture in `path` with its EXIF orientation applied. HEIC (by extension, any letter case)
// goes through libheif, everything else through Qt's image reader. When `fitWithin` is valid the
// picture is shrunk (never enlarged) to fit in it, keeping its proportions. A null image when the
// file cannot be read or decoded, or claims more than `refuseLimitPixels`.
QImage load(const std::filesystem::path& path, QSize fitWithin = QSize());

// The size, at most `limitPixels` pixels and within `fitWithin` when that is valid, at which a
// picture of `size` is decoded; an invalid size when `size` is empty or over the refuse limit.
QSize decodeSize(QSize size, QSize fitWithin = QSize(), double limitPixels = decodeLimitPixels);

}  // namespace fildor::ImageLoader
