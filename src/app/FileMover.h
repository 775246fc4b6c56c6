#pragma once
// Moves a user's file to its new place. A move never replaces an existing file and never leaves a
// partial copy behind; a failure is thrown as an AppError with a German description.

#include <filesystem>

namespace fildor {

class FileMover {
public:
    virtual ~FileMover() = default;

    // Moves `from` to `to` (a path in an existing folder). Throws AppError when `to` exists, when
    // the source is gone, or when the file system refuses; the source is then left as it was.
    // The error's code is the system's error number (EEXIST when a file appeared at `to`).
    virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

}  // namespace fildor
