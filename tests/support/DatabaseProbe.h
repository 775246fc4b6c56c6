#pragma once
// Looks at a database file through a connection of the test's own, as another program would.

#include <cstdint>
#include <filesystem>
#include <string>

#include <sqlite3.h>

namespace fildor::testing {

// A query's single number; -1 when it cannot be read.
inline std::int64_t queryNumber(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t value = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
            value = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return value;
}

// Whether another connection holds the database's write lock: a write transaction is under way.
inline bool writeLockHeld(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    bool held = false;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
        const int begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        held = (begun & 0xff) == SQLITE_BUSY;
        if (begun == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return held;
}

}  // namespace fildor::testing
