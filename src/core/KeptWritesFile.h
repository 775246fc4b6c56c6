#pragma once
// The writes the database refused, kept in a small file beside it: at the end of a run, and while
// the database refuses more than memory keeps. Oldest first, one write per line after a line that
// names the format (and, since it is written anew, a number of its own, so that no two files
// begin alike); replaced whole and atomically on every change. The next write that gets through
// makes them first, in order (KeptWritesReplay), and the file goes once all are written.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

    // Adds `writes` after those the file holds; the text before stays as it was. Throws
    // std::system_error when the file cannot be read or written; it then holds what it held before.
    void append(const std::vector<StoreWrite>& writes);

    // The file's whole text; empty when there is none. Throws std::system_error when it cannot be read.
    std::string text() const;

    struct Replayed {
        std::size_t written = 0;
        // Lines no write could be read from (a damaged file): given up.
        std::size_t unreadable = 0;
        // How far `text` was gone through: to the line of the first refused write (`from` when no
        // line before it was made or given up), or to its end.
        std::size_t end = 0;
        bool refused = false;
    };
    // Hands the writes of `text` (a file's text) from byte `from` (the start of a line) to `write`
    // in order until it returns false. Lines of a file of the earlier version are read as well.
    static Replayed replay(std::string_view text, std::size_t from,
                           const std::function<bool(const StoreWrite&)>& write);

    // Once the writes of `text` (the file's text) before byte `end` are made for good: removes the
    // file when that is all of it (true), else writes it anew with the rest (false). The removal is
    // made lasting before this returns. Throws std::system_error when neither can be done.
    bool keepOnlyAfter(std::string_view text, std::size_t end);

private:
    std::filesystem::path file_;
};

}  // namespace fildor
