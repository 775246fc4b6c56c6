#pragma once
// The writes the database refused, kept in a small file beside it: at the end of a run, and while
// the database refuses more than memory keeps. Oldest first, one write per line after a line that
// names the format; replaced whole and atomically on every change. The next write that gets through
// makes them first, in order, and the file goes once all are written.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/StoreWrite.h"

namespace fildor {

class KeptWritesFile {
public:
    // The file beside `database`: "fildor.sqlite" keeps "fildor-kept-writes.jsonl".
    static std::filesystem::path beside(const std::filesystem::path& database);

    explicit KeptWritesFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_; }
    // Whether there is a file (holding writes or not).
    bool exists() const;

    // Adds `writes` after those the file holds. Throws std::system_error when the file cannot be
    // read or written; it then holds what it held before.
    void append(const std::vector<StoreWrite>& writes);

    struct Replayed {
        std::size_t written = 0;
        // Lines no write could be read from (a damaged file): given up.
        std::size_t unreadable = 0;
        // None is left: the file was removed.
        bool emptied = false;
    };
    // Hands the writes to `write` in order until it returns false; what follows stays in the file.
    // Throws std::system_error when the file cannot be read, or cannot be rewritten or removed
    // after some were written (those are then made again next time).
    Replayed replay(const std::function<bool(const StoreWrite&)>& write);

private:
    std::filesystem::path file_;
};

}  // namespace fildor
