#pragma once
// Whether a document file ends where its format says it ends, told by its content: a PDF has
// "%%EOF" among its last 1 024 bytes (zero bytes and white space after it aside) and, when
// linearized, the length its first dictionary states; a JPEG reaches the end-of-image marker of its
// picture, a PNG its IEND chunk; the top-level boxes of an ISO media file (HEIC, HEIF, AVIF) add up
// to its size and hold its media data (and, for a picture, its "meta" box). A file that holds only
// the first bytes of a signature (or, named like an ISO picture, less than its first box header) is
// cut short. Where no writer can be seen, this tells the part a stalled writer left behind from a
// whole document; bytes after a picture's end (a phone's trailer behind a JPEG) do not matter.

#include <filesystem>

namespace fildor {

enum class DocumentEnd {
    whole,
    // A known format whose end is missing: the rest is still to come.
    cutShort,
    // Another format, a file whose structure is broken before its end, or one that cannot be read:
    // nothing can be told.
    unknownFormat,
};

// Reads the regular file at `file` (a symbolic link is not followed; nothing else is opened for
// long). A JPEG or PNG is read through to its end, so this belongs off the main thread.
DocumentEnd documentEndOf(const std::filesystem::path& file);

}  // namespace fildor
