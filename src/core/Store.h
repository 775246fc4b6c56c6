#pragma once
// The application's one SQLite database: the learned filing history, the corrections, the learned
// e-mail recipients, and the index of filed documents (full text in FTS5, one sentence vector each).
// Every operation except opening swallows its errors: a failed write changes nothing and returns
// false (so the caller can tell the user, and keep it while the database refuses writes), a failed
// read gives an empty list. A filed document whose index entry is not written yet has a note here,
// so that it is indexed at the next start.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/DocFields.h"
#include "core/DocSearch.h"
#include "core/FolderRanker.h"
#include "core/Sqlite.h"

namespace fildor {

// A filed document still to be indexed: what indexing needs besides the file itself.
struct PendingIndex {
    std::string fileID;
    std::string path;
    // The text the pipeline read, used when the file gives none.
    std::string text;
    std::string firma;
    std::string typ;
    std::string betreff;
    std::optional<Date> datum;
    // The filed file's size and modification time (nanoseconds) when it was noted; absent in notes
    // of earlier versions. With the inode in `fileID` they tell the file again when its device
    // number changed (a FUSE or network mount is numbered anew when mounted).
    std::optional<std::int64_t> size{};
    std::optional<std::int64_t> modifiedNs{};
    bool operator==(const PendingIndex&) const = default;
};

class Store {
public:
    static constexpr const char* kFolderName = "Fildor";
    static constexpr const char* kFileName = "fildor.sqlite";
    static constexpr const char* kFallbackFileName = "fildor-fallback.sqlite";
    static constexpr std::size_t kHistoryLimit = 2000;
    static constexpr std::size_t kRecipientLimit = 3;
    static constexpr std::size_t kDefaultCandidateLimit = 50;

    // Opens `path`, or without one the file kFileName in the data folder (created 0700). A new file
    // is created with mode 0600. A damaged file (or one that is not a database) is set aside under a
    // new name beside it and an empty database started; see setAside() and takeNotice(). Opening
    // writes only when the schema must be set up, so it succeeds while another process writes.
    // The file is checked page by page before anything reads or writes it: where the schema must be
    // set up, here; otherwise on a thread of its own, so that a large file does not hold up the
    // start, and every operation waits until that check has ended.
    // Throws AppError when the folder cannot be created, the file cannot be opened or set aside, or
    // the schema cannot be set up; a database of an earlier version that cannot be written now is
    // opened as it stands (behindSchema()).
    explicit Store(std::optional<std::filesystem::path> path = std::nullopt, const Clock& clock = Clock::system(),
                   int embeddingVersion = SentenceEmbedding::standard().version());

    // Stops the check of the file when it still runs.
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Where a damaged database file was kept when this store opened; absent when it was sound.
    // Waits for the check of the file.
    std::optional<std::filesystem::path> setAside();
    // The German notice that the database was damaged and started anew: returned by the first call
    // only, so the user is told once. Waits for the check of the file; absent when `stop` is
    // requested first.
    std::optional<std::string> takeNotice(std::stop_token stop = {});

    // True while the file is a database of an earlier version that could not be brought up to date
    // (read-only, or locked by another program when it was opened): what it holds is read as it
    // stands, every write is refused until one can bring the schema up to date first.
    bool behindSchema() const { return behind_; }
    // Brings a database opened behind its schema up to date (the write that tells whether the file
    // can be written again); true when its schema is current.
    bool bringUpToDate();

    // Whether the latest write was refused for a reason that can pass (a read-only file, a lock
    // held elsewhere past the busy time-out, a full disk, an I/O error), rather than made, or failed
    // for good (a closed store). Such a write may be made again later.
    bool lastWriteRefused() const { return lastWriteRefused_; }
    // Whether that refusal was a full disk (SQLITE_FULL).
    bool lastWriteFoundDiskFull() const { return lastWriteFull_; }
    // The database file; absent for the provisional database in memory.
    std::optional<std::filesystem::path> file();
    // The database's log or log index that stays read-only beside the writable file (another
    // user's, or not to be changed): while it is, nothing can be written. Found when the file was
    // opened (or opened anew after a refused write); Fildor makes its own ones writable.
    std::vector<std::filesystem::path> readOnlyBeside();

    // $XDG_DATA_HOME/Fildor (else ~/.local/share/Fildor).
    static std::filesystem::path dataFolder();
    // "firma|typ", each lower-cased.
    static std::string learningKey(std::string_view firma, std::string_view typ);

    // Several writes made as one transaction (core/StoreBatch.h).
    class Batch;

    // Each write is one transaction (or joins the batch of its thread) and returns false when
    // nothing was written (a read-only file, a lock held elsewhere beyond the busy time-out, a
    // closed store). A write refused as read-only opens the file anew and is tried once more:
    // SQLite keeps a connection that it opened on a read-only file (or beside a read-only log
    // index) read-only after the file is made writable.
    // `at`: when the document was filed or mailed (absent: now); a write made later than it
    // happened keeps its time, since the ranking weighs filings by their age.
    bool recordFiling(std::string_view firma, std::string_view typ, std::string_view folder,
                      std::string_view suggested, std::string_view finalName,
                      const std::optional<std::string>& email = std::nullopt, std::optional<Date> at = std::nullopt);
    bool recordRecipient(std::string_view firma, std::string_view email, std::optional<Date> at = std::nullopt);
    // Also removes the document's note (noteUnindexed).
    bool index(std::string_view fileID, std::string_view path, std::string_view text, std::string_view firma,
               std::string_view typ, std::optional<Date> datum, const std::optional<std::vector<float>>& embedding);
    // Moves the document's entry and its note, if any, to `path`.
    bool updatePath(std::string_view fileID, std::string_view path);

    // Notes that a filed document is still to be indexed (replacing an earlier note of the same file).
    bool noteUnindexed(const PendingIndex& pending);
    // The notes, oldest first.
    std::vector<PendingIndex> unindexed();
    // Drops the note of a document that can no longer be indexed (its file is gone or another).
    bool forgetUnindexed(std::string_view fileID);

    // Closes the database at the end of the program: later operations fail (writes return false,
    // reads give empty lists), also those of threads still running.
    void close();

    // Newest first, at most kHistoryLimit.
    std::vector<HistoryEntry> history();
    // Most used first (then most recent), at most kRecipientLimit.
    std::vector<std::string> recipients(std::string_view firma);
    // Final names beginning with `prefix` (LIKE: "%" and "_" act as wildcards), newest first.
    std::vector<std::string> previousNames(std::string_view prefix, std::size_t limit);
    // Best full-text match first.
    std::vector<DocCandidate> searchCandidates(std::string_view query, std::size_t limit = kDefaultCandidateLimit);

    // The full-text match expression for `terms`: each quoted (quotes doubled), marked as a prefix,
    // joined by OR, each term once, in the order of its first appearance. No text can change the
    // expression's structure.
    static std::string matchExpression(const std::vector<std::string>& terms);

    // Timestamps as stored: "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
    static std::string formatTimestamp(Date date);
    static std::optional<Date> parseTimestamp(std::string_view text);

    // Vectors as stored: little-endian 32-bit floats, no header.
    static std::vector<std::uint8_t> encodeEmbedding(const std::vector<float>& vector);
    // Nothing for a blob whose size is not a multiple of four or that holds a non-finite value.
    static std::optional<std::vector<float>> decodeEmbedding(const std::vector<std::uint8_t>& blob);

private:
    Date now() const;
    // The lock on the database, once the check of the file has ended.
    std::unique_lock<std::mutex> ready();
    // Runs `body` as one write transaction (under the lock, after the check of the file), bringing
    // a schema left behind up to date first; see lastWriteRefused().
    template <class Body>
    bool write(Body&& body);
    // Brings a file opened behind its schema up to date; throws AppError while it cannot be
    // written. Under the lock.
    void bringSchemaUpToDate();
    // Closes the connection and opens the file again, its read-only companions made writable
    // first; false when there is nothing to open (no file, a closed or provisional store) or it
    // cannot be opened. Under the lock.
    bool reopen();
    // The open database; throws AppError when none could be opened or the store is closed.
    sqlite::Database& db();
    // On checker_: the whole file is read; a damaged one is set aside and a new one started.
    void checkBeforeUse(const std::filesystem::path& file);
    void startAnew(const std::filesystem::path& file);
    // Ends the check early (the program is ending) and waits for its thread.
    void stopCheck();
    // Whether a write that failed with SQLite's `code` may be made later (see lastWriteRefused()).
    static bool refusalThatPasses(int code);

    std::mutex mutex_;
    std::condition_variable_any checkEnded_;
    const Clock& clock_;
    int embeddingVersion_;
    std::unique_ptr<sqlite::Database> db_;
    // The file that db_ is open on; absent for the provisional database in memory.
    std::optional<std::filesystem::path> path_;
    std::vector<std::filesystem::path> readOnlyBeside_;
    bool closed_ = false;
    std::atomic<bool> lastWriteRefused_{false};
    std::atomic<bool> lastWriteFull_{false};
    std::optional<std::filesystem::path> setAside_;
    std::optional<std::string> notice_;
    bool checked_ = false;
    bool closing_ = false;
    std::atomic<bool> behind_{false};
    std::thread checker_;
    // The thread whose batch holds the lock, and that batch (only read on that thread): its
    // writes join the batch's transaction.
    std::atomic<std::thread::id> batchThread_{};
    Batch* batch_ = nullptr;
};

}  // namespace fildor
