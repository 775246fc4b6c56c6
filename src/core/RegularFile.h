#pragma once
// Reads a small file that the user may have replaced by anything: a folder, a FIFO, a device or a
// link to one. Only a regular file (also behind symbolic links) up to a size limit is read;
// nothing else is opened for long, so a FIFO never blocks and a device never fills memory.

#include <cstddef>
#include <filesystem>
#include <string>

namespace fildor {

struct RegularFileRead {
    enum class Outcome {
        missing,     // no entry, or a symbolic link to nothing
        unreadable,  // not a regular file, larger than the limit, or reading failed
        read,
    };
    Outcome outcome = Outcome::missing;
    std::string content;  // only with `read`
};

RegularFileRead readRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace fildor
