/*
 * Keeps what the program learns from filing documents, and a full-text index of those documents,
 * in one SQLite database. The constructor opens the file and, when its schema is complete, leaves
 * the damage check to a thread; queries and writes wait in ready() until checked_ is set. Changes
 * go through write(), which wraps them in a transaction or hands them to the running batch and
 * reports failure as false. Queries run under the same mutex and turn a failure into an empty
 * result. That mutex guards the connection, which the check, reopen() and close() can replace or
 * drop.
 */
#include "core/Store.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/DatabaseFile.h"
#include "core/StoreBatch.h"
#include "core/SystemReason.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

// dokumente_fts keeps its own copy of pfad and text and is tied to dokumente only by equal rowids.
// SQLite does not keep the two in step here, so index() has to write both tables in one
// transaction.
constexpr const char* kSchema = R"sql(
CREATE TABLE history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT,
  folder TEXT,
  date DATETIME
);
CREATE INDEX history_on_key ON history(key);
CREATE TABLE corrections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  suggested TEXT,
  final TEXT,
  firma TEXT,
  folder TEXT,
  date DATETIME
);
CREATE TABLE recipients (
  firma TEXT,
  email TEXT,
  date DATETIME
);
CREATE INDEX recipients_on_firma ON recipients(firma);
CREATE TABLE dokumente (
  fileid TEXT PRIMARY KEY,
  pfad TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  firma TEXT,
  typ TEXT,
  datum DATETIME,
  embedding BLOB,
  embedding_version INTEGER
);
CREATE VIRTUAL TABLE dokumente_fts USING fts5(pfad, text, tokenize = 'unicode61');
)sql";

// Filed documents whose index entry is still to be written (the program ended first).
constexpr const char* kPendingSchema = R"sql(
CREATE TABLE index_pending (
  fileid TEXT PRIMARY KEY,
  pfad TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  firma TEXT,
  typ TEXT,
  betreff TEXT,
  datum DATETIME,
  date DATETIME
);
)sql";

// What tells a noted file after a new mount: its size and modification time.
constexpr const char* kPendingIdentitySchema = R"sql(
ALTER TABLE index_pending ADD COLUMN size INTEGER;
ALTER TABLE index_pending ADD COLUMN modified_ns INTEGER;
)sql";

// How far the file of kept writes is made, written in the transaction that makes them
// (KeptWritesReplay): the digest of the file's text up to that point, and its length in bytes.
constexpr const char* kKeptWritesMadeSchema = R"sql(
CREATE TABLE kept_writes_made (
  digest TEXT NOT NULL,
  bytes INTEGER NOT NULL
);
)sql";

// snippet() counts columns from 0, so 1 is the text column and excerpts never come from pfad; they
// hold at most 12 tokens. FTS5 gives better matches a smaller rank, so ascending order puts the
// best first. searchCandidates() reads the columns by the aliases set here.
constexpr const char* kSearchSql =
    "SELECT d.pfad AS pfad, d.firma AS firma, d.typ AS typ, d.embedding AS emb, d.text AS text,\n"
    "       snippet(dokumente_fts, 1, '', '', ' … ', 12) AS snip, d.embedding_version AS embver\n"
    "FROM dokumente_fts JOIN dokumente d ON d.rowid = dokumente_fts.rowid\n"
    "WHERE dokumente_fts MATCH ? ORDER BY rank LIMIT ?";

// The code passed in is an errno value, not an SQLite result code.
AppError folderError(const std::filesystem::path& folder, int code) {
    return AppError(sqlite::kErrorDomain, code,
                    "Der Ordner „" + folder.string() + "“ für die Datenbank konnte nicht angelegt werden (" +
                        systemReason(code) + ").");
}

// Creates the folder and any missing parents, each 0700; an existing folder is fine.
void makePrivateFolder(const std::filesystem::path& folder) {
    // Grows the path part by part: for /a/b/c it tries /, /a, /a/b and /a/b/c. Parents that
    // already exist keep their mode; only the last folder is set to 0700 again below.
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) throw folderError(current, errno);
    }
    // EEXIST also comes back when a plain file has the name, so the result must be shown to be a
    // directory. stat() follows links, so a link to a directory passes.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) throw folderError(folder, ENOTDIR);
    ::chmod(folder.c_str(), 0700);
}

// Order matters: v3 alters a table that v2 creates. A recorded identifier is not applied again, so
// editing an existing schema text would not reach databases that already have it; a change needs a
// new entry at the end.
const std::vector<sqlite::Migration>& migrations() {
    static const std::vector<sqlite::Migration> list{{"v1", [](sqlite::Database& db) { db.execute(kSchema); }},
                                                     {"v2", [](sqlite::Database& db) { db.execute(kPendingSchema); }},
                                                     {"v3", [](sqlite::Database& db) { db.execute(kPendingIdentitySchema); }},
                                                     {"v4", [](sqlite::Database& db) { db.execute(kKeptWritesMadeSchema); }}};
    return list;
}

// A file whose schema SQLite cannot read counts as not set up: its check then finds it damaged.
bool schemaInPlace(sqlite::Database& db) {
    try {
        return sqlite::applied(db, migrations());
    } catch (const AppError& error) {
        // Other failures, such as a lock held elsewhere, say nothing about damage and go on to the
        // caller.
        if (DatabaseFile::isDamageCode(error.code())) return false;
        throw;
    }
}

// Result codes of a file that refuses to be written, as opposed to a damaged or missing one.
bool refusesWrites(int code) {
    // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PERM;
}

// Whether the file holds the tables of the first schema, which every later one only adds to.
bool holdsFirstSchema(sqlite::Database& db) {
    // Called while another error is being handled, so a failure here only means no, and the
    // constructor then rethrows the first error.
    try {
        return sqlite::applied(db, {migrations().front()});
    } catch (const std::exception&) {
        return false;
    }
}

constexpr const char* kProvisionalNotice =
    "Die Datenbank ist beschädigt, und eine neue konnte nicht angelegt werden. Fildor arbeitet bis zum Beenden "
    "mit einer vorläufigen Datenbank.";

// Puts the value together byte by byte, so the result does not depend on the machine's byte order:
// 00 00 80 3F gives 0x3F800000, which is 1.0 as a float.
std::uint32_t littleEndian(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Refusals that pass by themselves or once the person has mended the file: a write refused so can
// be made later, unlike one that fails for good.
bool Store::refusalThatPasses(int code) {
    const int primary = code & 0xff;
    return refusesWrites(code) || primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
}

// Takes one of two ways. A complete schema needs no write, so the object is usable at once and the
// check runs on its own thread. Otherwise check, replacement and migration all happen here, and an
// error that cannot be worked around leaves the constructor as an exception.
Store::Store(std::optional<std::filesystem::path> path, const Clock& clock, int embeddingVersion)
    : clock_(clock), embeddingVersion_(embeddingVersion) {
    if (!path) {
        const auto folder = dataFolder();
        makePrivateFolder(folder);
        path = folder / kFileName;
    }
    path_ = *path;
    readOnlyBeside_ = DatabaseFile::makeCompanionsWritable(*path);
    db_ = DatabaseFile::open(*path);
    if (schemaInPlace(*db_)) {
        // Reading every page takes about a second at 100 000 documents: the start goes on meanwhile,
        // and every operation waits for the check, so none reads or writes a damaged file.
        checker_ = std::thread([this, file = *path] { checkBeforeUse(file); });
        return;
    }
    // Setting up the schema writes, so the file is checked first; a new file has nothing to read.
    if (DatabaseFile::isDamaged(*db_)) startAnew(*path);
    try {
        sqlite::migrate(*db_, migrations());
    } catch (const AppError& error) {
        // A database of an earlier version that cannot be written now (read-only, or locked by
        // another program): what it holds is read as it stands, and the later tables follow at
        // the first write that gets through.
        if (!refusesWrites(error.code()) || !holdsFirstSchema(*db_)) throw;
        // Reads now work on the older tables. A query on a table that is still missing fails and
        // gives an empty result, as unindexed() does before v2 is applied.
        behind_ = true;
    }
    // A file that has just refused the migration is left alone; bringSchemaUpToDate() makes up for
    // this step after it has migrated.
    if (!behind_) DatabaseFile::useWriteAheadLog(*db_);
    // No checker thread runs on this way, so nothing else would set the flag and ready() would
    // wait forever.
    checked_ = true;
}

Store::~Store() { stopCheck(); }

// Ends the check early and waits for its thread. Calling it again is harmless, because the thread
// is no longer joinable after the first join.
void Store::stopCheck() {
    if (!checker_.joinable()) return;
    {
        // Under the lock checkBeforeUse() cannot swap db_ while it is being interrupted. The lock
        // must be released before join(), since the checker needs it to finish.
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (!checked_) db_->interrupt();
    }
    checker_.join();
}

// Replaces the connection through db_, so callers must hold the lock or be the constructor. The
// new file has no tables yet; both callers run migrate() next.
void Store::startAnew(const std::filesystem::path& file) {
    setAside_ = DatabaseFile::startAnew(db_, file, now());
    notice_ = "Die Datenbank war beschädigt und wurde als „" + setAside_->filename().string() +
              "“ aufbewahrt. Eine neue wurde angelegt: Gelerntes und der Suchindex beginnen von vorn.";
}

// Body of the checker thread. The long read runs unlocked so that stopCheck() can take the mutex
// and interrupt it; everything that changes shared members follows under the lock.
void Store::checkBeforeUse(const std::filesystem::path& file) {
    bool damaged = false;
    try {
        // Without the lock: nothing else touches the connection before the check has ended.
        damaged = DatabaseFile::isDamaged(*db_);
    } catch (const std::exception&) {
        // Locked, unreadable or stopped: nothing speaks against the file, it stays in use.
    }
    std::lock_guard lock(mutex_);
    try {
        // When the store is closing, a damaged file stays where it is; the next start checks it
        // again.
        if (damaged && !closing_) {
            try {
                startAnew(file);
                sqlite::migrate(*db_, migrations());
            } catch (const std::exception&) {
                // Nothing is written to the damaged file: this run keeps what it learns in memory.
                notice_ = kProvisionalNotice;
                // Without a path, reopen() returns false and write() reports no refusal as
                // passing, so this run cannot find its way back to the damaged file.
                path_.reset();
                db_ = std::make_unique<sqlite::Database>(":memory:");
                sqlite::migrate(*db_, migrations());
            }
        }
        if (!closing_) DatabaseFile::useWriteAheadLog(*db_);
    } catch (const std::exception&) {
        db_.reset();  // not even a database in memory: every operation fails and drops its error
    }
    // Set on failure too, otherwise operations waiting in ready() would never wake.
    checked_ = true;
    checkEnded_.notify_all();
}

// Returns the lock that the caller must hold for as long as it uses the connection. On the batch's
// own thread the returned lock is empty, because locking the mutex a second time there would
// deadlock.
std::unique_lock<std::mutex> Store::ready() {
    // The batch of this thread holds the lock already.
    if (batchThread_.load() == std::this_thread::get_id()) return {};
    std::unique_lock lock(mutex_);
    checkEnded_.wait(lock, [this] { return checked_; });
    return lock;
}

// Must run outside a transaction, because migrate() opens its own and SQLite does not nest BEGIN.
// The flag is cleared last: if a step throws, the next write tries again and migrate() skips what
// is already recorded.
void Store::bringSchemaUpToDate() {
    if (!behind_) return;
    sqlite::migrate(db(), migrations());
    DatabaseFile::useWriteAheadLog(db());
    behind_ = false;
}

// Expects the mutex to be held. On true the connection is new and behind_ is worked out afresh; on
// false after the file was found, db_ is empty.
bool Store::reopen() {
    if (!path_ || closed_) return false;
    // A file moved away or removed meanwhile: an empty database in its place would answer nothing.
    struct stat info {};
    if (::stat(path_->c_str(), &info) != 0) return false;
    // First closed: a second connection in this process would share the first one's read-only
    // mapping of the log index.
    db_.reset();
    try {
        readOnlyBeside_ = DatabaseFile::makeCompanionsWritable(*path_);
        db_ = DatabaseFile::open(*path_);
        behind_ = !schemaInPlace(*db_);
        if (!behind_) DatabaseFile::useWriteAheadLog(*db_);
        return true;
    } catch (const std::exception&) {
        // Left without a connection: the next write opens the file again.
        db_.reset();
        return false;
    }
}

// Runs body in one transaction and returns whether it was committed. The loop makes at most two
// passes, the second only after a read-only error and a successful reopen(). Since the first pass
// was rolled back, body can run twice and must not leave effects outside the database that add up.
template <class Body>
bool Store::write(Body&& body) {
    if (batchThread_.load() == std::this_thread::get_id()) return batch_->join(body);
    const auto lock = ready();
    for (bool reopened = false;; reopened = true) {
        int code = 0;
        try {
            // The throw lands in the handler below, so a file that cannot be opened counts as a
            // refusal that passes, not as a final failure.
            if (!db_ && !reopened && !reopen()) throw AppError(sqlite::kErrorDomain, SQLITE_CANTOPEN, "");
            bringSchemaUpToDate();
            sqlite::Transaction transaction(db());
            body(db());
            transaction.commit();
            lastWriteRefused_ = false;
            lastWriteFull_ = false;
            return true;
        } catch (const AppError& error) {
            // The transaction rolled back: nothing was written.
            code = error.code();
        } catch (const std::exception&) {
        }
        // An exception other than AppError leaves code at 0 and so never counts as passing. The
        // same holds once the store is closed or works in memory, where waiting would not help.
        const bool passes = !closed_ && path_ && code != 0 && refusalThatPasses(code);
        if (passes && !reopened && (code & 0xff) == SQLITE_READONLY && reopen()) continue;
        lastWriteRefused_ = passes;
        lastWriteFull_ = passes && (code & 0xff) == SQLITE_FULL;
        return false;
    }
}

// The empty body is enough, because write() brings the schema up to date before it starts the
// transaction.
bool Store::bringUpToDate() {
    if (!behind_) return true;
    return write([](sqlite::Database&) {});
}

std::vector<std::filesystem::path> Store::readOnlyBeside() {
    std::lock_guard lock(mutex_);
    return readOnlyBeside_;
}

// Does not wait for the check, so a path returned early may still be dropped when the run falls
// back to a database in memory.
std::optional<std::filesystem::path> Store::file() {
    std::lock_guard lock(mutex_);
    return path_;
}

sqlite::Database& Store::db() {
    if (!db_) throw AppError(sqlite::kErrorDomain, SQLITE_CANTOPEN, "Die Datenbank ist nicht geöffnet.");
    return *db_;
}

// Waits for the check, which may be what sets the file aside.
std::optional<std::filesystem::path> Store::setAside() {
    const auto lock = ready();
    return setAside_;
}

// Hands the notice out once; later calls find nothing. Waits itself instead of through ready() so
// that the stop token can end the wait, in which case the notice stays for another call.
std::optional<std::string> Store::takeNotice(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!checkEnded_.wait(lock, stop, [this] { return checked_; })) return std::nullopt;
    return std::exchange(notice_, std::nullopt);
}

// A relative XDG_DATA_HOME is ignored, as the XDG rules ask. Without a usable HOME the path starts
// at the root folder.
std::filesystem::path Store::dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kFolderName;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/") / ".local/share" / kFolderName;
}

// Lower-cased, so spellings that differ only in case share their history: "Muster" and "Rechnung"
// give "muster|rechnung".
std::string Store::learningKey(std::string_view firma, std::string_view typ) {
    return text::lowerUtf8(firma) + "|" + text::lowerUtf8(typ);
}

// Stops the check first, since the checker uses the connection without the lock. closed_ keeps
// write() from opening the file again; later queries find no connection and return nothing.
void Store::close() {
    stopCheck();
    std::lock_guard lock(mutex_);
    closed_ = true;
    db_.reset();
}

Date Store::now() const { return std::chrono::time_point_cast<std::chrono::milliseconds>(clock_.now()); }

std::string Store::formatTimestamp(Date date) {
    using namespace std::chrono;
    // Rounds down, also before 1970: one millisecond before the epoch falls on 1969-12-31 and
    // leaves 23:59:59.999, where truncation would leave a negative time of day.
    const auto day = floor<days>(date);
    const year_month_day ymd(day);
    const hh_mm_ss time(date - day);
    char buffer[40];
    // Zero-padded fields of fixed width make text order equal time order for four-digit years. The
    // queries rely on this in ORDER BY date and MAX(date).
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
    return buffer;
}

std::optional<Date> Store::parseTimestamp(std::string_view text) {
    using namespace std::chrono;
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    const std::string copy(text);
    int consumed = 0;
    // sscanf does not count %n, so a full match returns 7. Comparing the consumed length with the
    // size rejects trailing characters.
    if (std::sscanf(copy.c_str(), "%4d-%2u-%2u %2u:%2u:%2u.%3u%n", &y, &mo, &d, &h, &mi, &s, &ms, &consumed) != 7 ||
        static_cast<std::size_t>(consumed) != copy.size()) {
        return std::nullopt;
    }
    const year_month_day ymd{year(y), month(mo), day(d)};
    // ok() rejects days such as 30 February. Second 60 is let through and carries into the next
    // minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return Date(sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms));
}

// Four bytes for each float, lowest byte first: 1.0 has the bits 0x3F800000 and is stored as 00 00
// 80 3F.
std::vector<std::uint8_t> Store::encodeEmbedding(const std::vector<float>& vector) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(vector.size() * 4);
    for (float value : vector) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return bytes;
}

// Rejects the whole vector when the length is not a multiple of 4 or one value is NaN or infinite.
// An empty blob gives an empty vector, not nullopt.
std::optional<std::vector<float>> Store::decodeEmbedding(const std::vector<std::uint8_t>& blob) {
    if (blob.size() % 4 != 0) return std::nullopt;
    std::vector<float> vector(blob.size() / 4);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        vector[i] = std::bit_cast<float>(littleEndian(blob.data() + 4 * i));
        if (!std::isfinite(vector[i])) return std::nullopt;
    }
    return vector;
}

// Quoting makes FTS5 take each term as text, not as an operator; a quote inside a term is doubled,
// and the star matches beginnings. The terms rech and brief become "rech"* OR "brief"*. No terms
// give an empty string, which searchCandidates() avoids by returning earlier.
std::string Store::matchExpression(const std::vector<std::string>& terms) {
    std::string expression;
    std::unordered_set<std::string_view> seen;
    for (const auto& term : terms) {
        // A repeated term would add nothing but work: FTS5 takes time that grows with the square
        // of the terms it is given.
        if (!seen.insert(term).second) continue;
        if (!expression.empty()) expression += " OR ";
        expression += '"';
        for (char c : term) {
            if (c == '"') expression += '"';
            expression += c;
        }
        expression += "\"*";
    }
    return expression;
}

// All rows are written together or not at all. Without a given time the clock is read for each
// row, so their times may differ slightly.
bool Store::recordFiling(std::string_view firma, std::string_view typ, std::string_view folder,
                         std::string_view suggested, std::string_view finalName, const std::optional<std::string>& email,
                         std::optional<Date> at) {
    const auto when = [&] { return formatTimestamp(at.value_or(now())); };
    return write([&](sqlite::Database& db) {
        sqlite::Statement(db, "INSERT INTO history(key,folder,date) VALUES(?,?,?)")
            .bind(1, learningKey(firma, typ))
            .bind(2, folder)
            .bind(3, when())
            .run();
        sqlite::Statement(db, "INSERT INTO corrections(suggested,final,firma,folder,date) VALUES(?,?,?,?,?)")
            .bind(1, suggested)
            .bind(2, finalName)
            .bind(3, firma)
            .bind(4, folder)
            .bind(5, when())
            .run();
        if (email && !email->empty()) {
            sqlite::Statement(db, "INSERT INTO recipients(firma,email,date) VALUES(?,?,?)")
                .bind(1, text::lowerUtf8(firma))
                .bind(2, *email)
                .bind(3, when())
                .run();
        }
    });
}

// The firma is lower-cased just as recipients() does for its lookup; the two must stay alike.
bool Store::recordRecipient(std::string_view firma, std::string_view email, std::optional<Date> at) {
    const auto when = [&] { return formatTimestamp(at.value_or(now())); };
    return write([&](sqlite::Database& db) {
        sqlite::Statement(db, "INSERT INTO recipients(firma,email,date) VALUES(?,?,?)")
            .bind(1, text::lowerUtf8(firma))
            .bind(2, email)
            .bind(3, when())
            .run();
    });
}

bool Store::index(std::string_view fileID, std::string_view path, std::string_view text, std::string_view firma,
                  std::string_view typ, std::optional<Date> datum, const std::optional<std::vector<float>>& embedding) {
    return write([&](sqlite::Database& db) {
        {
            // The old rowid must be read before the replacement below: INSERT OR REPLACE deletes
            // the row and inserts one with a new rowid, which would leave the old search entry
            // without its document.
            sqlite::Statement existing(db, "SELECT rowid FROM dokumente WHERE fileid = ?");
            existing.bind(1, fileID);
            if (existing.step()) {
                sqlite::Statement(db, "DELETE FROM dokumente_fts WHERE rowid = ?")
                    .bind(1, existing.integer("rowid"))
                    .run();
            }
        }
        sqlite::Statement insert(
            db, "INSERT OR REPLACE INTO dokumente(fileid,pfad,text,firma,typ,datum,embedding,embedding_version) "
                "VALUES(?,?,?,?,?,?,?,?)");
        insert.bind(1, fileID).bind(2, path).bind(3, text).bind(4, firma).bind(5, typ);
        if (datum) insert.bind(6, formatTimestamp(*datum));
        else insert.bindNull(6);
        // The version is stored with the vector so that searchCandidates() can pass over vectors
        // of another version.
        if (embedding) insert.bindBlob(7, encodeEmbedding(*embedding)).bind(8, std::int64_t{embeddingVersion_});
        else insert.bindNull(7).bindNull(8);
        insert.run();
        sqlite::Statement(db, "INSERT INTO dokumente_fts(rowid,pfad,text) SELECT rowid,pfad,text FROM dokumente "
                              "WHERE fileid = ?")
            .bind(1, fileID)
            .run();
        // In the same transaction, so the note disappears only if the index entry is really
        // written.
        sqlite::Statement(db, "DELETE FROM index_pending WHERE fileid = ?").bind(1, fileID).run();
    });
}

// Moves the pending note along, so a document indexed later gets its current path. An unknown
// fileID changes no row and still returns true.
bool Store::updatePath(std::string_view fileID, std::string_view path) {
    return write([&](sqlite::Database& db) {
        sqlite::Statement(db, "UPDATE dokumente SET pfad = ? WHERE fileid = ?").bind(1, path).bind(2, fileID).run();
        sqlite::Statement(db, "UPDATE index_pending SET pfad = ? WHERE fileid = ?").bind(1, path).bind(2, fileID).run();
    });
}

// A second note for the same fileID replaces the first and, with its new date, moves to the end of
// the order in unindexed().
bool Store::noteUnindexed(const PendingIndex& pending) {
    return write([&](sqlite::Database& db) {
        sqlite::Statement insert(db, "INSERT OR REPLACE INTO index_pending"
                                     "(fileid,pfad,text,firma,typ,betreff,datum,date,size,modified_ns) "
                                     "VALUES(?,?,?,?,?,?,?,?,?,?)");
        insert.bind(1, pending.fileID).bind(2, pending.path).bind(3, pending.text).bind(4, pending.firma);
        insert.bind(5, pending.typ).bind(6, pending.betreff);
        if (pending.datum) insert.bind(7, formatTimestamp(*pending.datum));
        else insert.bindNull(7);
        insert.bind(8, formatTimestamp(now())).bind(9, pending.size).bind(10, pending.modifiedNs).run();
    });
}

// Oldest notes first. An error halfway discards the rows already read, so the caller never gets a
// partial list.
std::vector<PendingIndex> Store::unindexed() {
    const auto lock = ready();
    std::vector<PendingIndex> notes;
    try {
        sqlite::Statement query(db(), "SELECT fileid,pfad,text,firma,typ,betreff,datum,size,modified_ns "
                                     "FROM index_pending ORDER BY date, rowid");
        while (query.step()) {
            PendingIndex note{query.text("fileid"), query.text("pfad"), query.text("text"), query.text("firma"),
                              query.text("typ"), query.text("betreff"), std::nullopt};
            if (!query.isNull("datum")) note.datum = parseTimestamp(query.text("datum"));
            // Notes written before v3 have NULL in both columns; the fields then keep their
            // defaults instead of reading as 0.
            if (!query.isNull("size")) note.size = query.integer("size");
            if (!query.isNull("modified_ns")) note.modifiedNs = query.integer("modified_ns");
            notes.push_back(std::move(note));
        }
    } catch (const std::exception&) {
        return {};
    }
    return notes;
}

bool Store::forgetUnindexed(std::string_view fileID) {
    return write([&](sqlite::Database& db) {
        sqlite::Statement(db, "DELETE FROM index_pending WHERE fileid = ?").bind(1, fileID).run();
    });
}

std::vector<HistoryEntry> Store::history() {
    const auto lock = ready();
    std::vector<HistoryEntry> entries;
    try {
        sqlite::Statement query(db(), "SELECT key,folder,date FROM history ORDER BY date DESC LIMIT 2000");
        while (query.step()) {
            // A row with an unreadable time counts as filed long ago rather than being lost.
            entries.push_back(HistoryEntry{query.text("key"), query.text("folder"),
                                           parseTimestamp(query.text("date")).value_or(Date{})});
        }
    } catch (const std::exception&) {
        return {};
    }
    return entries;
}

std::vector<std::string> Store::recipients(std::string_view firma) {
    const auto lock = ready();
    std::vector<std::string> addresses;
    try {
        // The most used addresses come first, the latest use decides a tie: one used three times
        // stands before one used twice more recently.
        sqlite::Statement query(db(), "SELECT email FROM recipients WHERE firma = ? GROUP BY email "
                                     "ORDER BY COUNT(*) DESC, MAX(date) DESC LIMIT 3");
        query.bind(1, text::lowerUtf8(firma));
        while (query.step()) addresses.push_back(query.text("email"));
    } catch (const std::exception&) {
        return {};
    }
    return addresses;
}

std::vector<std::string> Store::previousNames(std::string_view prefix, std::size_t limit) {
    // Counted in visible characters, not bytes, so a single "ü" is still too short. Returns before
    // ready(), so short input never waits for the check.
    if (text::graphemeCount(text::fromUtf8(prefix)) < 2) return {};
    const auto lock = ready();
    std::vector<std::string> names;
    try {
        // Grouping by name and ordering by its latest use keeps a name filed again at its newest place.
        sqlite::Statement query(db(), "SELECT final FROM corrections WHERE final LIKE ? GROUP BY final "
                                     "ORDER BY MAX(date) DESC LIMIT ?");
        query.bind(1, std::string(prefix) + "%").bind(2, static_cast<std::int64_t>(limit));
        while (query.step()) names.push_back(query.text("final"));
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

std::vector<DocCandidate> Store::searchCandidates(std::string_view queryText, std::size_t limit) {
    const auto terms = DocSearch::terms(queryText);
    if (terms.empty()) return {};
    const auto lock = ready();
    std::vector<DocCandidate> candidates;
    try {
        sqlite::Statement query(db(), kSearchSql);
        query.bind(1, matchExpression(terms)).bind(2, static_cast<std::int64_t>(limit));
        while (query.step()) {
            DocCandidate candidate{query.text("pfad"), query.text("firma"), query.text("typ"),
                                   query.text("snip"), query.text("text"), std::nullopt};
            // A vector that is missing, unreadable or of another version leaves the embedding
            // empty; the document remains a candidate through its text match.
            if (const auto blob = query.blob("emb");
                blob && !query.isNull("embver") && query.integer("embver") == embeddingVersion_) {
                candidate.embedding = decodeEmbedding(*blob);
            }
            candidates.push_back(std::move(candidate));
        }
    } catch (const std::exception&) {
        return {};
    }
    return candidates;
}

}  // namespace fildor
