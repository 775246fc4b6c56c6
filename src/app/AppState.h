#pragma once
// The application's central state on the main thread: the inbox, the recent filings with undo, the
// search with its answer, and the panel's message line. Views display its fields, connect to its
// signals and call its operations; nothing else changes it. A thin façade: the inbox, the intake,
// the scan-folder watch, filing, the recent filings and the search session each live in a file of
// their own beside it.
//
// Created once by the program (and by tests with fakes) and passed in. Every slow step (moves,
// thumbnails, the pipeline, the database, the folder index, answers) runs on worker threads; its
// result comes back as a queued call before any field changes. Every change of an observable
// field is announced by a signal after it took effect.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QSize>
#include <QUuid>

#include "app/AddressBook.h"
#include "app/AnswerBackends.h"
#include "app/AppSettings.h"
#include "app/AppTimings.h"
#include "app/ChosenFiles.h"
#include "app/DesktopActions.h"
#include "app/Filed.h"
#include "app/FileIdentity.h"
#include "app/FileMover.h"
#include "app/InboxItem.h"
#include "app/MailComposer.h"
#include "app/MainTimers.h"
#include "app/Notifier.h"
#include "app/Pipeline.h"
#include "app/ScanFolderProbes.h"
#include "core/ChangeWatcher.h"
#include "core/Clock.h"
#include "core/DocSearch.h"
#include "core/FolderIndex.h"
#include "core/RunPool.h"
#include "core/SentenceEmbedding.h"
#include "core/Store.h"

namespace fildor {

class Inbox;
class Intake;
class ScanWatch;
class Filing;
class RecentFilings;
class SearchSession;
class Recipients;
class Background;
class DocumentIndexer;
class StoreWrites;

// The long-lived objects the state works with; all must outlive it.
struct AppStateServices {
    AppSettings& settings;
    Store& store;
    FolderIndex& index;
    Pipeline& pipeline;
    FileMover& mover;
    Notifier& notifier;
    MailComposer& mail;
    AddressBook& contacts;
    DesktopActions& desktop;
    AnswerBackends& answers;
    MainTimers& timers;
    const Clock& clock;
    // Makes the scan folder's watcher; without one the scan folder is not watched.
    ChangeWatcherFactory watcherFactory{};
};

// One search's results, as computed off the main thread.
struct SearchResults {
    std::vector<std::filesystem::path> folders;
    std::vector<DocCandidate> candidates;
    std::vector<DocHit> hits;
};

// Replaceable steps, for tools and tests; the defaults are the real ones.
struct AppStateOptions {
    AppTimings timings{};
    // The size in pixels the review card shows a document's preview at (its 84 × 112 frame times the
    // screen's pixel ratio). The preview is drawn at that size and kept so: a thousand items hold a
    // thousand previews.
    QSize thumbnailSize{84, 112};
    // The preview of a document; runs on a worker thread. Without one, the first page or the
    // picture fitted into `thumbnailSize`.
    std::function<QImage(const std::filesystem::path&)> thumbnail{};
    // The text of all pages of a filed document, for the search index; runs on a worker thread.
    std::function<std::string(const std::filesystem::path&)> fullText{};
    // The identity of a filed file when the notes of an earlier run are matched at start; without
    // one, FileIdentity::of.
    std::function<std::optional<FileIdentity>(const std::filesystem::path&)> fileIdentity{};
    // May be null: documents are then indexed without a sentence vector.
    const SentenceEmbedding* embedding = &SentenceEmbedding::standard();
    // Threads of the intake jobs (most of their time is spent waiting for text or a model).
    std::size_t intakeThreads = 16;
    // Threads for moves, the database, the folder index and answers.
    std::size_t workerThreads = 4;
    // What the scan-folder watch asks the system (the folder's file-system type, a file's
    // identity); without them, statfs(2) and FileIdentity::of.
    ScanFolderProbes scanFolderProbes{};
    // Where the scan-folder watch keeps, across runs, which files of the scan folder it leaves
    // alone; empty keeps nothing (every file present at a start is then left alone).
    std::filesystem::path scanFolderMemory{};
    // One search's work on a worker (folder index, store, ranking); without one, the real one.
    std::function<SearchResults(const std::string& text, std::stop_token stop)> finder{};
};

class AppState : public QObject {
    Q_OBJECT

public:
    // Said on the card of a file that replaced the one an earlier card was analysed from.
    static constexpr const char* kReadAgain = "Die Datei an diesem Ort wurde ersetzt und deshalb neu eingelesen.";
    // The same file, known to be cut short when its card was made, grown since: not another document.
    static constexpr const char* kReadCompleted = "Die Datei wurde inzwischen fertig geschrieben und deshalb neu eingelesen.";
    // The same file, written on or rewritten in place since its analysis.
    static constexpr const char* kReadChanged = "Die Datei wurde seit der Analyse verändert und deshalb neu eingelesen.";
    // Said on the card of a file that stood still for a while but still ends before its format says
    // a document ends: perhaps its writer gave up, perhaps it was always so.
    static constexpr const char* kMaybeIncomplete =
        "Die Datei ist vielleicht unvollständig: Ihr Ende fehlt, sie ändert sich aber nicht mehr. Prüfe sie; "
        "ablegen lässt sie sich trotzdem.";
    static constexpr const char* kUndoFailed =
        "Rückgängig ging nicht: Die Datei wurde inzwischen verändert oder verschoben.";
    static constexpr const char* kMissingKey = "Für Antworten im API-Modus fehlt der Schlüssel.";
    static constexpr const char* kTimedOut = "Zeitüberschreitung bei der Anfrage.";
    // Told at the first write to the database that fails, until what was refused is written.
    static constexpr const char* kStoreWriteFailed =
        "Fildor kann nicht in seine Datenbank schreiben (schreibgeschützt oder von einem anderen Programm "
        "gesperrt). Abgelegt wird weiter. Was dabei gelernt wird, schreibt Fildor nach, sobald die Datenbank "
        "wieder beschreibbar ist, auch nach einem Neustart.";
    // The same when the disk is full.
    static constexpr const char* kStoreDiskFull =
        "Fildor kann nicht in seine Datenbank schreiben: Der Datenträger ist voll. Abgelegt wird weiter. Was "
        "dabei gelernt wird, schreibt Fildor nach, sobald wieder Platz ist, auch nach einem Neustart.";
    // Follows the path of a file beside the database that stays read-only (its log or log index).
    static constexpr const char* kReadOnlyBesideDatabase =
        "“ neben der Datenbank ist schreibgeschützt, und Fildor kann das nicht ändern. Mach sie für deinen "
        "Benutzer beschreibbar, dann schreibt Fildor nach, was es bis dahin gelernt hat.";
    // How many writes to the database this run lost (neither it nor the file beside it took them).
    std::size_t storeWritesLost() const { return storeLost_; }
    // kStoreWriteFailed (kStoreDiskFull), and the files beside the database that stay read-only.
    static std::string storeWriteMessage(const std::vector<std::filesystem::path>& readOnly, bool diskFull = false);
    // Writes that neither the database nor the file beside it took (or that the file lost).
    static std::string storeWritesLostMessage(std::size_t lost);

    // Told once per run, when the folder index first finds no more watches allowed.
    static constexpr const char* kFolderWatchLimit =
        "Das System erlaubt keine weiteren Ordnerüberwachungen (fs.inotify.max_user_watches): Neue Ordner "
        "werden nicht überall erkannt.";
    // Told instead when the folder index stops at its share of the watches, before the system's limit.
    static constexpr const char* kFolderWatchesLeftToOthers =
        "Fildor überwacht nicht alle Ordner einzeln, damit anderen Programmen genug Ordnerüberwachungen "
        "(fs.inotify.max_user_watches) bleiben: Neue Ordner werden dort erst nach einigen Minuten erkannt.";
    // Follows the named root folders that cannot be read (one, or several), while they stay so.
    static constexpr const char* kUnreadableRootWaits =
        " Was darin liegt, fehlt in den Vorschlägen und in der Suche, bis er lesbar ist; Fildor sieht "
        "regelmäßig nach.";
    static constexpr const char* kUnreadableRootsWait =
        " Was darin liegt, fehlt in den Vorschlägen und in der Suche, bis sie lesbar sind; Fildor sieht "
        "regelmäßig nach.";
    // Names each root folder that cannot be read, with the reason.
    static std::string unreadableRootsMessage(const std::vector<UnreadableRoot>& roots);

    explicit AppState(AppStateServices services, AppStateOptions options = {}, QObject* parent = nullptr);
    // Ends as stop() does, then waits for every worker.
    ~AppState() override;

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- Launch -------------------------------------------------------------------------------
    // Once, after the program has started: sets up notifications, hands the root folders to the
    // folder index (on a worker) and starts watching the scan folder. Once the store's check of
    // its file has ended, a database found damaged is told on the message line; so is, once, that
    // the system allows no more watches for the folders below the roots, or that the folder index
    // leaves the rest of them to other programs; and, while it lasts, that root folders cannot be
    // read. A database of an earlier version that cannot be written is told at once, as a refused
    // write is. What an earlier run could not write (kept beside the database) is written before
    // anything new.
    void start();
    // Once, when the program ends, after its event loop: cancels every intake job, lets the moves
    // under way finish and applies their results (learned, noted for the index, listed), writes the
    // scan-folder record and makes the learning records still queued. The indexing still to do is
    // left to the next start. Whatever a share does, it waits no longer than timings.endWait for
    // the jobs that touch files (intake, moves, the scan folder's looks): a thread caught in a call
    // on a share that stopped answering is left behind (see threadsLeftBehind()). Afterwards
    // nothing is taken in any more.
    void stop();
    // How many threads stop() left behind in calls that did not return. Where there are any, the
    // process should end right after what must be kept is written (and the database closed),
    // without running the destructors: those threads may return at any time.
    std::size_t threadsLeftBehind() const { return threadsLeftBehind_; }
    // Watches the scan folder anew after its path or the watch switch changed. Files already in
    // the folder are marked as seen and never taken in.
    void restartWatcher();
    // Whether the scan-folder watch is looking at the folder or its files (on its workers) now.
    bool scanFolderLooking() const;
    // Whether files added by hand are still being read before they enter the inbox.
    bool readingChosenFiles() const;
    // Why the scan folder is not watched although watching is on, for the panel's message line.
    const std::optional<std::string>& scanFolderProblem() const;
    // Set by the panel and the settings window: true while one of them is shown and active. The
    // "Vorschlag bereit" notification is posted only while this is false.
    void setApplicationActive(bool active);
    bool applicationActive() const { return applicationActive_; }
    // The desktop's file actions (open, reveal) that the state was built with.
    DesktopActions& desktop() const { return services_.desktop; }

    // ---- Inbox --------------------------------------------------------------------------------
    const std::vector<InboxItem>& items() const;
    // The item with this id, or null; valid until the next change of the inbox.
    const InboxItem* item(const QUuid& id) const;
    // Mean progress of the items still at work (queued, reading, analyzing, filing); absent
    // when there are none.
    std::optional<double> progress() const;
    // Items not yet filed.
    std::size_t openCount() const;
    // Items reading, analyzing or filing.
    std::size_t busyCount() const;

    // Takes a document into the inbox (open dialog, drop, scan folder, undo). Files with another
    // extension, files already in the inbox and anything that is not a regular file (a pipe, a
    // device, a symbolic link) are ignored. A filed item, or one whose file was since replaced by
    // another, does not hold its path: the file there is taken in as a new item, which takes the
    // place of a card whose file it replaced and says so on its card. In API mode while the key is
    // still being read, the item waits in the inbox and its analysis starts once the key is known,
    // so that it is analysed as the person chose rather than by the fallback; also while the keyring
    // does not answer, until a later read gets the key or the mode is switched to local.
    // The file is checked and its identity read on a worker (it may lie on a share that stops
    // answering); files added one after another enter the inbox in that order.
    void ingest(const std::filesystem::path& file);
    // The same for a file a worker has just read as `seen` (undo put it back): not read again here.
    void ingest(const std::filesystem::path& file, const std::optional<FileIdentity>& seen);
    // The review card's edits.
    void setName(const QUuid& id, const std::string& name);
    // Makes `folder` the chosen folder, adding it first (score 1.0) when it is not a candidate yet.
    void setFolder(const QUuid& id, const std::filesystem::path& folder);
    // Stops the work on the item and removes it; the file stays where it is.
    void discard(const QUuid& id);

    // ---- Filing -------------------------------------------------------------------------------
    // Moves the item's file into `folder` under the sanitised `name` (first free name, the file's
    // extension kept). Refused while the item is filing and once it is filed.
    void file(const QUuid& id, const std::string& name, const std::filesystem::path& folder);
    // The latest filings, newest first, at most five.
    const std::vector<Filed>& recent() const;
    // The filing that can still be undone.
    const std::optional<Filed>& undoable() const;
    // Moves the last filing back (only the very file that was filed) and takes it in again.
    void undo();
    // The panel's message line; set when an undo fails.
    const std::optional<std::string>& message() const;

    // ---- Search and questions -----------------------------------------------------------------
    // The search field's text, on every change: folder and document hits follow after a short delay.
    void search(const std::string& text);
    // Answers the query from the best documents (Return in the search field). In API mode while the
    // key is still being read, the answer waits for it.
    void ask();
    const std::string& query() const;
    const std::vector<std::filesystem::path>& fuzzyHits() const;
    const std::vector<DocHit>& docHits() const;
    const std::optional<std::string>& answer() const;
    bool answering() const;

    // ---- Mail, recipients, folders by name ----------------------------------------------------
    // Opens a new e-mail with the item's file attached and learns the recipient for its company.
    void sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem& item);
    // Resolves a spoken or typed recipient to one address (an address as typed, one of the item's
    // proposals, the address book, else the item's first proposal). `done` runs on the main thread,
    // not when the state is gone.
    void recipient(const std::string& matching, const InboxItem& item,
                   std::function<void(std::optional<std::string>)> done);
    // The indexed folder that best matches a spoken or typed name; `done` as above.
    void bestFolder(const std::string& name, std::function<void(std::optional<std::filesystem::path>)> done);
    // The earlier final names that begin with `prefix` (the review card's completions), read from the
    // store on a thread of the state's own, which ends before the state does; `done` as above.
    // Cancelling the returned run drops a read that has not begun.
    std::shared_ptr<RunPool::Run> previousNames(const std::string& prefix, std::size_t limit,
                                                std::function<void(std::vector<std::string>)> done);

    // What the user did with one of our notifications: open, reveal, mail, or show the panel.
    void handleNotification(const Notifier::Response& response);

signals:
    // Per item, so that a card can update in place; each is followed by itemsChanged().
    void itemAdded(const QUuid& id);
    void itemChanged(const QUuid& id);
    void itemRemoved(const QUuid& id);
    // Any change of the inbox (also of progress, openCount and busyCount).
    void itemsChanged();
    void recentChanged();
    void undoableChanged();
    void messageChanged();
    void queryChanged();
    void fuzzyHitsChanged();
    void docHitsChanged();
    void answerChanged();
    void answeringChanged();
    // A notification asked for the panel (the document waits in the inbox).
    void panelRequested();
    void scanFolderProblemChanged();

private:
    // An item taken in while the key it needs is still being read.
    struct WaitingForKey {
        QUuid id;
        std::filesystem::path file;
        PipelineConfig config;
    };
    // The key has been read or assigned, or the mode switched to local: what waited for it starts.
    void keyKnown();
    // `replacedOne`: the file replaced the one an item was analysed from (its card says so).
    // `seen`: the file as the scan-folder watch found it (read there on a worker); without it the
    // file is read here. `maybeIncomplete`: it stood still but still ends before its format says.
    // The card already analysed from `file` as it is now is told that it may be incomplete, and may
    // be filed so.
    void sayMaybeIncomplete(const std::filesystem::path& file, const std::optional<FileIdentity>& identity);
    // Takes in `file`, read as `identity` on a worker (absent: nothing there yet); reads nothing.
    void takeIn(const std::filesystem::path& file, bool replacedOne, std::optional<FileIdentity> identity,
                bool maybeIncomplete = false);

    AppStateServices services_;
    AppStateOptions options_;
    bool applicationActive_ = false;
    bool stopped_ = false;
    std::size_t threadsLeftBehind_ = 0;
    // What the message line was given about root folders that cannot be read; empty when none.
    std::string unreadableRootsText_;
    std::vector<WaitingForKey> waitingForKey_;
    std::size_t keyObservation_ = 0;

    std::unique_ptr<Inbox> inbox_;
    std::unique_ptr<RecentFilings> recent_;
    std::unique_ptr<DocumentIndexer> indexer_;
    std::unique_ptr<SearchSession> search_;
    std::unique_ptr<Recipients> recipients_;
    std::unique_ptr<ScanWatch> scanWatch_;
    std::unique_ptr<ChosenFiles> chosen_;
    std::unique_ptr<Filing> filing_;
    std::unique_ptr<Intake> intake_;
    // Before the workers: the indexing on them writes through it.
    std::unique_ptr<StoreWrites> writes_;
    // Shows what the database refused and what was lost on the message line, or clears it.
    void showStoreMessage();
    // What the message line says about the database's writes: the refusal under way (empty when
    // none), how many writes this run lost, the text shown.
    std::string storeRefusal_;
    std::size_t storeLost_ = 0;
    std::string storeMessage_;
    // Last: its threads end before the parts above go away.
    std::unique_ptr<Background> background_;
};

}  // namespace fildor
