#pragma once
// Whether some process still holds a file open for writing (a scanner or a network copy that
// stalls between parts). Linux tells it through a read lease, which the kernel refuses while any
// writer has the file open; where no lease can be had (a file of another owner, a network file
// system) the answer is unknown.

#include <filesystem>

namespace fildor {

enum class FileWriters { none, open, unknown };

// Tries a read lease on the file at `path` and lets it go at once. Never follows a symbolic link.
FileWriters writersOf(const std::filesystem::path& path);

}  // namespace fildor
