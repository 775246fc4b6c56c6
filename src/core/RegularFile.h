#pragma once
// A file opened for reading only when it is a regular file (links followed). A FIFO, a device, a
// socket or a folder is refused at once, and opening never blocks (a FIFO without a writer would
// hold open() for ever). Readers that take a path read `path()`: the open file itself, so it
// cannot be swapped for something else between the check and the read.

#include <filesystem>
#include <optional>
#include <string>

namespace fildor {

class RegularFile {
public:
    // Nothing when `file` cannot be opened or is not a regular file.
    static std::optional<RegularFile> open(const std::filesystem::path& file);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // A path that names this open file ("/proc/self/fd/N").
    const std::string& path() const { return path_; }

private:
    explicit RegularFile(int descriptor);

    int descriptor_ = -1;
    std::string path_;
};

}  // namespace fildor
