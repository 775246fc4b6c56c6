#pragma once
// Watches the scan folder and takes in what settles there: a new file with an accepted extension,
// outside any hidden folder, is read once per poll until two readings give the same non-zero size
// and no process holds it open for writing any more (at most a fixed number of readings), then
// handed to the inbox. Only regular files count; a pipe, socket, device or symbolic link is never
// opened. The files already there when watching starts are never taken in, nor the files Fildor
// itself put into place, and the same file is never taken in twice. A known path is followed again
// when it holds another file (a second scan saved under the same name) and no item at that path
// waits in the inbox any more. Another file than one taken in differs in device, inode, time of
// birth, size or modification time; where the modification time alone moved, it is another only
// when its content differs from what the intake read (compared on a worker). At a path only marked
// (present at start, or given up) it has another device, inode or time of birth, so that a file
// present at start stays marked when it changes; where no regular file was, any regular file is
// another. A file that a writer still held open when the readings gave up is followed again once
// it is reported after the writer closed it. Where no writer can be seen (a network or FUSE file
// system, a file of another account), a file is taken in only once it also ends where its format
// says a document ends; one given up while cut short is followed again at its next change. A file
// that replaced the one an item was analysed from is followed afresh on request, wherever it
// lies, for as long as a writer holds it; given up otherwise, its card is told why, and its next
// change brings it back. A scan folder on a network or FUSE file system is also listed every few
// seconds, since no report comes for what another computer writes there: a new name, or a name
// that holds another inode, is considered as a report would be.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/AppSettings.h"
#include "app/AppTimings.h"
#include "app/Background.h"
#include "app/ContentComparisons.h"
#include "app/ContentDigest.h"
#include "app/FileIdentity.h"
#include "app/FileWriters.h"
#include "app/MainTimers.h"
#include "app/ScanFolderMemory.h"
#include "app/ScanFolderProbes.h"
#include "app/ShareListing.h"
#include "core/ChangeWatcher.h"

namespace fildor {

class ScanWatch {
public:
    // A file that settled; `replacedOne` when it was followed afresh because it replaced the file
    // an item was analysed from (see followAgain).
    using Ingest = std::function<void(const std::filesystem::path& file, bool replacedOne)>;
    // Whether an item at this path still waits in the inbox (not yet filed): the file there is
    // then left to that item's card.
    using Waiting = std::function<bool(const std::filesystem::path& file)>;
    // Why a file followed afresh for a card (see followAgain) is not taken in yet: it is cut short
    // (the readings go on), or the readings gave up while it was still changing or cut short (its
    // next change brings it back), or it is gone.
    enum class NotYet { cutShort, gaveUp, gone };
    // Told for the card whose file it replaced.
    using Delayed = std::function<void(const std::filesystem::path& file, NotYet why)>;

    ScanWatch(AppSettings& settings, ChangeWatcherFactory factory, MainTimers& timers, Background& background,
              const AppTimings& timings, Ingest ingest, Waiting waiting, Delayed delayed = {},
              ScanFolderProbes probes = {}, ScanFolderMemory memory = ScanFolderMemory({}));
    ~ScanWatch();

    ScanWatch(const ScanWatch&) = delete;
    ScanWatch& operator=(const ScanWatch&) = delete;

    // Stops the current watcher; with watching on, marks the folder's present entries and
    // watches it (the folder is created first when missing). Of the files present, those that
    // came during an earlier run and were neither filed nor discarded are taken in (see
    // ScanFolderMemory); at the first start with the folder, none.
    void restart();
    // Why the scan folder is not watched although watching is on (it is a file, cannot be read or
    // cannot be made, or the system allows no more watches), in German for the person; nothing
    // while the watch works or is off.
    const std::optional<std::string>& problem() const { return problem_; }
    // The file now at `path` is taken in without the watch (undo put it back): the watch never
    // takes that very file in.
    void markSeen(const std::string& path);
    // A file Fildor moved or copied into place itself (a filed document, when the archive lies in
    // the scan folder): never taken in, also when its readings began before it was marked.
    void markPlaced(const std::string& path);
    // The person discarded the card of the file at `path`: it stays where it is and is left alone,
    // also at later starts, until another file lies there.
    void discarded(const std::string& path);
    bool seen(const std::string& path) const { return known_.count(path) > 0; }
    // One reported path, on the main thread.
    void consider(const std::string& path);
    // The file at `path` replaced the one an item was analysed from: it is read as a new scan is
    // (also outside the scan folder, also with watching off) and taken in once it settled; while
    // a writer holds it open, the readings go on until it closes it.
    void followAgain(const std::string& path);
    // An item at `path` left the inbox: another file reported there meanwhile is followed now.
    void released(const std::string& path);
    // The intake read the file at `path` while it had `identity`: should its modification time
    // alone move later, `digest` tells whether it still holds the same bytes.
    void digested(const std::string& path, const FileIdentity& identity, const ContentDigest& digest);

    // A file's size for the settle polls: -1 when it cannot be read; -2 when the path is not a
    // regular file (it is then given up at once).
    static std::int64_t regularFileSize(const std::filesystem::path& path);
    // What keeps `folder` from being watched, said for the person; nothing when it can be.
    static std::optional<std::string> unwatchable(const std::string& folder);
    // Said when the system's limit of file watches keeps (part of) the scan folder from being watched.
    static std::string watchLimitReached(const std::string& folder);

private:
    // What the watch knows of the file at a path it marked or followed.
    struct Known {
        // The regular file taken in or marked there; absent when there was none (not a regular
        // file, or gone).
        std::optional<FileIdentity> identity;
        // Taken in (or put back by undo), rather than only marked.
        bool takenIn = false;
        // What the file taken in held when the intake read it.
        std::optional<ContentDigest> digest{};
    };
    struct Poll {
        std::string path;
        std::int64_t previous = -1;
        int readings = 0;
        // Some reading found the file open for writing.
        bool sawWriter = false;
        // Followed afresh for a file that replaced an analysed one.
        bool again = false;
        // Some reading found the size settled, no writer to be seen and the file cut short.
        bool cutShort = false;
        // The file at the latest reading.
        std::optional<FileIdentity> seen;
    };
    // A file given up while it was not whole yet, and what was there then.
    struct Unfinished {
        std::optional<FileIdentity> identity;
        bool again = false;
    };
    // Whether the file at `path` now is another than the one known there.
    bool anotherFile(const Known& known, const std::string& path) const;
    Known marked(const std::string& path) const;
    std::optional<FileIdentity> identityOf(const std::string& path) const;
    // Where the file taken in at `path` was only touched, for all its identity tells, its bytes are
    // compared with its digest on a worker; the path is considered again once that is done.
    bool compareContent(const Known& known, const std::string& path);
    // `read` is what the file at `path`, known as `compared`, holds now.
    void contentCompared(const std::string& path, const FileIdentity& compared,
                         const std::optional<ContentDigest::Read>& read);
    // One listing of a scan folder on a share: what is new there, or another file, is considered.
    void listed(const std::string& folder, const std::vector<ShareListing::Entry>& entries);
    void follow(const std::string& path, bool again);
    void read(const std::shared_ptr<Poll>& poll);
    // The size settled and no writer can be seen: whether the file is whole is read on a worker.
    void checkEnd(const std::shared_ptr<Poll>& poll, std::int64_t size);
    // The next reading, or the end of the readings.
    void carryOn(const std::shared_ptr<Poll>& poll, std::int64_t size, FileWriters writers);
    void take(const std::shared_ptr<Poll>& poll);
    // The file at `path` is left alone at later starts, when it lies directly in the scan folder.
    void leaveAlone(const std::string& path, std::optional<ScanFolderMemory::File> file);
    // Writes what is left alone, on the writer thread.
    void remember();

    AppSettings& settings_;
    ChangeWatcherFactory factory_;
    MainTimers& timers_;
    Background& background_;
    const AppTimings& timings_;
    Ingest ingest_;
    Waiting waiting_;
    Delayed delayed_;
    // Every path marked or followed, with the file known there.
    std::unordered_map<std::string, Known> known_;
    std::unordered_set<std::string> placed_;
    // Given up while a writer still had them open: followed again once the writer is gone.
    std::unordered_set<std::string> awaitingClose_;
    // Given up while not whole yet (cut short, or a replacement still changing): followed again once
    // a report finds it changed.
    std::unordered_map<std::string, Unfinished> awaitingChange_;
    // Another file was reported there while an item at the path waited in the inbox.
    std::unordered_set<std::string> deferred_;
    // The paths being read now, one round each.
    std::unordered_map<std::string, std::shared_ptr<Poll>> polls_;
    // The files taken in whose content is being compared with their digest.
    ContentComparisons comparisons_;
    std::unique_ptr<ChangeWatcher> watcher_;
    // Only for a scan folder on a network or FUSE file system.
    std::unique_ptr<ShareListing> listing_;
    ScanFolderProbes probes_;
    ScanFolderMemory memory_;
    // The watched folder, and the files there to be left alone at the next start.
    std::string folder_;
    ScanFolderMemory::LeftAlone leftAlone_;
    std::optional<std::string> problem_;
    std::unordered_set<MainTimers::Id> pending_;
};

}  // namespace fildor
