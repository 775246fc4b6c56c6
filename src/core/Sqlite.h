#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with positional parameters,
// columns read by name, transactions that roll back unless committed, and a migrator that records
// the migrations it has applied.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/AppError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fildor::sqlite {

inline constexpr const char* kErrorDomain = "sqlite";
// How long a statement waits for another connection's lock before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

class Database;

class Statement {
public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, as in the SQL text's "?" order.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindBlob(int index, const std::vector<std::uint8_t>& bytes);
    Statement& bindNull(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }

    // True when a row is ready; false when done. Throws AppError on failure.
    bool step();
    // Runs to the end (for statements without rows).
    void run();

    bool isNull(std::string_view column) const;
    std::string text(std::string_view column) const;  // NULL reads as ""
    std::int64_t integer(std::string_view column) const;
    std::optional<std::vector<std::uint8_t>> blob(std::string_view column) const;  // NULL reads as nothing

private:
    int columnIndex(std::string_view column) const;

    Database& db_;
    sqlite3_stmt* statement_ = nullptr;
    std::vector<std::string> columns_;
};

class Database {
public:
    // Opens (creating when missing) the file; throws AppError with a German description on failure.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs SQL text without parameters (one or more statements).
    void execute(const std::string& sql);
    sqlite3* handle() const { return db_; }
    // Makes the statement running on another thread fail with SQLITE_INTERRUPT; callable from
    // any thread while this object lives.
    void interrupt();

    [[noreturn]] void fail(int code, std::string_view what) const;

private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

struct Migration {
    std::string identifier;
    std::function<void(Database&)> apply;
};

// True when every migration is recorded; only reads. Throws AppError on failure.
bool applied(Database& db, const std::vector<Migration>& migrations);

// Applies each migration whose identifier is not yet recorded, each in one transaction together
// with its record. When all are recorded it only reads: opening a database another connection is
// writing to does not wait for that write. Throws AppError on failure.
void migrate(Database& db, const std::vector<Migration>& migrations);

}  // namespace fildor::sqlite
