#pragma once
// Opens the store's SQLite file so that a damaged file never silently answers nothing: the file is
// checked first, and a damaged one is renamed (kept, with its journal) and a new, empty one started
// in its place. The journal is switched to write-ahead logging, so that readers go on while another
// connection or process writes.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/DocFields.h"
#include "core/Sqlite.h"

namespace fildor {

class DatabaseFile {
public:
    struct Opened {
        std::unique_ptr<sqlite::Database> database;
        // Where a damaged file was put aside; absent when the file was sound.
        std::optional<std::filesystem::path> setAside;
    };

    // Opens `file`, creating it with mode 0600 when missing. `now` names a file set aside
    // ("fildor-beschaedigt-20250314-090507.sqlite"). Throws AppError when the file cannot be
    // opened, read or set aside; a file that is locked or unreadable is never taken for damaged.
    static Opened open(const std::filesystem::path& file, Date now);

    // True when SQLite finds `database` damaged (or not a database at all). Throws AppError for
    // other failures (locked, unreadable), which say nothing about the file's state.
    static bool isDamaged(sqlite::Database& database);
};

}  // namespace fildor
