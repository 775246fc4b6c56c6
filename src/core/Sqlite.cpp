/*
 * Wraps the SQLite C interface so that destructors release its handles and failed calls surface as
 * AppError. A Statement belongs to one Database: its parameters are bound first, then step() moves
 * from row to row, and the readers fetch columns of the current row by name. Transaction rolls
 * back unless commit() succeeded. migrate() builds on all three and records each migration in the
 * same transaction as its changes.
 */
#include "core/Sqlite.h"

#include <sqlite3.h>

namespace fildor::sqlite {

Database::Database(const std::string& path) : path_(path) {
    // NOMUTEX turns off SQLite's lock on the connection, so two threads must not use it or its
    // statements at the same time.
    const int code = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                     nullptr);
    if (code != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        // A failed open usually still leaves a handle, which holds the message and must be closed.
        // The destructor does not run after a throwing constructor, so it happens here, once the
        // message is copied.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw AppError(kErrorDomain, code,
                       "Die Datenbank „" + path + "“ konnte nicht geöffnet werden (" + message + ").");
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Database::~Database() { sqlite3_close_v2(db_); }

// SQLite allows this call from another thread while a query runs, provided the connection stays
// open; the interrupted step() then throws.
void Database::interrupt() { sqlite3_interrupt(db_); }

void Database::fail(int code, std::string_view what) const {
    // The message is the connection's latest one, so this must run before another SQLite call
    // replaces it.
    throw AppError(kErrorDomain, code,
                   "Fehler in der Datenbank „" + path_ + "“ bei " + std::string(what) + ": " + sqlite3_errmsg(db_));
}

void Database::execute(const std::string& sql) {
    char* error = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    if (code != SQLITE_OK) fail(code, "der Ausführung");
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
    // The length is passed, so `sql` needs no terminating zero. Only the first statement in it is
    // compiled; execute() is the one that runs several.
    const int code = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (code != SQLITE_OK) db.fail(code, "der Vorbereitung einer Abfrage");
    const int count = sqlite3_column_count(statement_);
    for (int i = 0; i < count; ++i) columns_.emplace_back(sqlite3_column_name(statement_, i));
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::string_view text) {
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text
    // may go right after the call.
    const int code = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK) db_.fail(code, "der Bindung eines Werts");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    const int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK) db_.fail(code, "der Bindung eines Werts");
    return *this;
}

Statement& Statement::bindBlob(int index, const std::vector<std::uint8_t>& bytes) {
    // A zero-length blob must stay a blob, not turn into NULL.
    static const std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    const int code = sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK) db_.fail(code, "der Bindung eines Werts");
    return *this;
}

Statement& Statement::bindNull(int index) {
    const int code = sqlite3_bind_null(statement_, index);
    if (code != SQLITE_OK) db_.fail(code, "der Bindung eines Werts");
    return *this;
}

bool Statement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    db_.fail(code, "der Ausführung einer Abfrage");
}

void Statement::run() {
    while (step()) {
    }
}

// Names are compared exactly, including case, and the first of two equal names wins.
int Statement::columnIndex(std::string_view column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i] == column) return static_cast<int>(i);
    }
    throw AppError(kErrorDomain, SQLITE_RANGE, "Unbekannte Spalte „" + std::string(column) + "“.");
}

bool Statement::isNull(std::string_view column) const {
    return sqlite3_column_type(statement_, columnIndex(column)) == SQLITE_NULL;
}

std::string Statement::text(std::string_view column) const {
    const int index = columnIndex(column);
    const auto* data = sqlite3_column_text(statement_, index);
    if (!data) return {};
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its size. A NULL column gave an empty string above; isNull() tells the two apart.
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

std::int64_t Statement::integer(std::string_view column) const {
    return sqlite3_column_int64(statement_, columnIndex(column));
}

std::optional<std::vector<std::uint8_t>> Statement::blob(std::string_view column) const {
    const int index = columnIndex(column);
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
    // SQLite returns a null pointer for a zero-length blob too; NULL was sorted out above, so this
    // is an empty value.
    if (!data) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(data, data + size);
}

// IMMEDIATE takes the write lock at the start, so what is read inside cannot be changed by another
// connection before the commit.
Transaction::Transaction(Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // Goes past execute() because a destructor must not throw; the result is ignored.
    if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.execute("COMMIT");
    // Set only after COMMIT succeeded: if it throws, the destructor still rolls back.
    done_ = true;
}

bool applied(Database& db, const std::vector<Migration>& migrations) {
    Statement table(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'fildor_migrations'");
    // Without this check, preparing the query below would throw on a new database, which has no
    // such table.
    if (!table.step()) return false;
    for (const auto& migration : migrations) {
        Statement recorded(db, "SELECT identifier FROM fildor_migrations WHERE identifier = ?");
        recorded.bind(1, migration.identifier);
        if (!recorded.step()) return false;
    }
    return true;
}

void migrate(Database& db, const std::vector<Migration>& migrations) {
    // Spares an up-to-date database the write lock.
    if (applied(db, migrations)) return;
    db.execute("CREATE TABLE IF NOT EXISTS fildor_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    for (const auto& migration : migrations) {
        // One transaction per migration: if the third fails, the first two stay recorded and the
        // next call resumes at the third. A migration must not issue its own BEGIN, which SQLite
        // refuses inside a transaction.
        Transaction transaction(db);
        Statement recorded(db, "SELECT identifier FROM fildor_migrations WHERE identifier = ?");
        recorded.bind(1, migration.identifier);
        // Checked again under the write lock, as another process may have applied it since
        // applied() looked.
        if (recorded.step()) continue;  // the transaction rolls back: nothing was written
        migration.apply(db);
        Statement record(db, "INSERT INTO fildor_migrations(identifier) VALUES(?)");
        record.bind(1, migration.identifier).run();
        transaction.commit();
    }
}

}  // namespace fildor::sqlite
