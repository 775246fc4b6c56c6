#pragma once
// Whether a document file ends where its format says it ends, told by its content (never by its
// name): a PDF has "%%EOF" among its last 1 024 bytes, a JPEG reaches the end-of-image marker of its
// picture, a PNG its IEND chunk, and the top-level boxes of an ISO media file (HEIC, HEIF, AVIF) add
// up to its size. Where no writer can be seen, this tells the part a stalled writer left behind
// from a whole document; bytes after the end (a phone's trailer behind a JPEG) do not matter.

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
