#pragma once
// Decodes a PNG of any bit depth and colour type straight into a smaller size, row by row, so
// that memory follows the size of the result and not the stored picture (a 500 KB file may hold
// 250 megapixels at 16 bits per channel).

#include <string>

#include <QImage>
#include <QSize>

namespace fildor::PngDecoder {

// Memory that decoding may take beyond the result: an interlaced PNG is decoded whole (8 bits per
// channel) and then shrunk, and a very wide picture needs long rows.
inline constexpr double workingBudgetBytes = 400.0 * 1024 * 1024;

// The picture in `path` area-averaged to `target` (at most its stored size), as Grayscale8,
// RGBX8888 or RGBA8888, with its resolution scaled along. A null image when the file is no PNG,
// is damaged or would need more than the budget.
QImage read(const std::string& path, QSize target);

}  // namespace fildor::PngDecoder
