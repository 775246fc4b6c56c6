#pragma once
// Decodes a picture file (JPEG, PNG, HEIC) upright and within a pixel and memory budget, so that a
// hostile or huge file can neither crash the program nor exhaust its memory.

#include <filesystem>

#include <QImage>
#include <QSize>

namespace fildor::ImageLoader {

// Pictures above this many pixels are decoded at a reduced size (an A3 page at 600 dpi, about
// 70 megapixels, is still read, just smaller).
inline constexpr double decodeLimitPixels = 40e6;
// What text recognition needs: an A4 page at about 300 dpi. More pixels cost time and memory
// and find no more words.
inline constexpr double ocrLimitPixels = 10e6;
// A header that claims more pixels than this is refused outright.
inline constexpr double refuseLimitPixels = 250e6;
// Memory that one decoder may take for a copy at the stored size, where a format cannot be
// decoded smaller directly (HEIC, other formats than PNG and JPEG, a progressive JPEG's
// coefficients). A picture that would need more is refused.
inline constexpr double wholeDecodeBudgetBytes = 400.0 * 1024 * 1024;

// The picture in `path` with its EXIF orientation applied, at most `limitPixels` pixels. HEIC (by
// extension, any letter case) goes through libheif, PNG through our row-by-row decoder and
// everything else through Qt's image reader. When `fitWithin` is valid the picture is shrunk
// (never enlarged) to fit in it, keeping its proportions. A null image when the file is not a
// regular file, cannot be read or decoded, claims more than `refuseLimitPixels`, or would take
// more memory than the budget.
QImage load(const std::filesystem::path& path, QSize fitWithin = QSize(), double limitPixels = decodeLimitPixels);

// The size, at most `limitPixels` pixels and within `fitWithin` when that is valid, at which a
// picture of `size` is decoded; an invalid size when `size` is empty or over the refuse limit.
QSize decodeSize(QSize size, QSize fitWithin = QSize(), double limitPixels = decodeLimitPixels);

}  // namespace fildor::ImageLoader
