#pragma once
// A file opened for reading only when it is a regular file (links followed). A FIFO, a device, a
// socket or a folder is refused at once, and opening never blocks (a FIFO without a writer would
// hold open() for ever). Readers that take a path read `path()`: the open file itself, so it
// cannot be swapped for something else between the check and the read. (readRegularFile() reads
// the whole of a small file instead.)

#include <filesystem>
#include <optional>
#include <string>

namespace fildor {

class RegularFileHandle {
public:
    // Nothing when `file` cannot be opened or is not a regular file.
    static std::optional<RegularFileHandle> open(const std::filesystem::path& file);

    RegularFileHandle(RegularFileHandle&& other) noexcept;
    RegularFileHandle& operator=(RegularFileHandle&& other) noexcept;
    RegularFileHandle(const RegularFileHandle&) = delete;
    RegularFileHandle& operator=(const RegularFileHandle&) = delete;
    ~RegularFileHandle();

    // A path that names this open file ("/proc/self/fd/N").
    const std::string& path() const { return path_; }

private:
    explicit RegularFileHandle(int descriptor);

    int descriptor_ = -1;
    std::string path_;
};

}  // namespace fildor
