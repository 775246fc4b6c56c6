#pragma once
// The store's SQLite file, so that a damaged file never silently answers nothing: it is checked
// page by page, and a damaged one is renamed (kept, with its journal) and a new, empty one started
// in its place. The journal is switched to write-ahead logging, so that readers go on while
// another connection or process writes. Opening and checking are apart: the check reads the whole
// file (about a second at 100 000 documents), and the store runs it beside the program's start.

#include <filesystem>
#include <memory>
#include <vector>

#include "core/DocFields.h"
#include "core/Sqlite.h"

namespace fildor {

class DatabaseFile {
public:
    // Opens `file`, creating it with mode 0600 when missing. Reads nothing yet. Throws AppError
    // when the file cannot be opened.
    static std::unique_ptr<sqlite::Database> open(const std::filesystem::path& file);

    // SQLite gives the log and the index of the log ("-wal", "-shm") the mode of the database file
    // when it creates them. Made while the file was read-only, they stay read-only after it is made
    // writable again, and SQLite then opens the database read-only for good. Beside a writable
    // `file`, those of this user get the file's mode; returns those that stay read-only (of another
    // user, or not to be changed). Call before the file is opened: SQLite shares one mapping of the
    // index per process, and a connection still open keeps it read-only.
    static std::vector<std::filesystem::path> makeCompanionsWritable(const std::filesystem::path& file);

    // True when SQLite finds `database` damaged (or not a database at all); reads every page once.
    // Throws AppError for other failures (locked, unreadable, interrupted), which say nothing about
    // the file's state: a file that is locked or unreadable is never taken for damaged.
    static bool isDamaged(sqlite::Database& database);
    // True for the result codes of a damaged file or of one that is not a database.
    static bool isDamageCode(int code);

    // Closes `database` (open on the damaged `file`), renames the file with its journal to a free
    // name beside it ("fildor-beschaedigt-20250314-090507.sqlite", from `now`) and opens a new,
    // empty file in its place. Returns where the damaged file was put. Throws AppError when it
    // cannot be put aside or the new file cannot be opened; `database` is then empty.
    static std::filesystem::path startAnew(std::unique_ptr<sqlite::Database>& database,
                                           const std::filesystem::path& file, Date now);

    // Write-ahead logging lets readers proceed while someone writes. Switching needs the file to
    // itself for a moment: when another connection holds it, the switch is left to the next start
    // rather than waited for.
    static void useWriteAheadLog(sqlite::Database& database);
};

}  // namespace fildor
