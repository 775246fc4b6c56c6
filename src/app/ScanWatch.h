#pragma once
// Watches the scan folder and takes in what settles there. Every path the watch knows has one
// record (what the last look found, and its stage: see ScanFileDecision.h for the stages and how a
// path moves between them); a watch report, a listing of a share, a timer and the inbox only ask
// for another look at a path. Looks are made on a worker, never on the main thread (a share that
// stops answering holds up the worker, not the panel); the decision on the main thread takes the
// record and the look and says what comes next.
//
// A scan folder on a network or FUSE file system is also listed every few seconds, since no report
// comes for what another computer writes there: a new name, a name that is back or that the listing
// gives another inode number, and the files not finished yet are looked at.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/AppSettings.h"
#include "app/AppTimings.h"
#include "app/Background.h"
#include "app/ContentDigest.h"
#include "app/FileIdentity.h"
#include "app/MainTimers.h"
#include "app/ScanFileDecision.h"
#include "app/ScanFolderMemory.h"
#include "app/ScanFolderProbes.h"
#include "app/ScanObservation.h"
#include "app/ShareListing.h"
#include "core/ChangeWatcher.h"

namespace fildor {

class ScanWatch {
public:
    // How a file that settled is handed over.
    struct Taken {
        // Followed afresh because it replaced the file an item was analysed from (see followAgain).
        bool replacedOne = false;
        // It stood still long enough but still ends before its format says it does. Its file is
        // then looked at every few seconds while its card waits, and read again for that card
        // (replacedOne) once the same file grew.
        bool maybeIncomplete = false;
        // The file as the look that decided found it.
        FileIdentity identity;
    };
    using Ingest = std::function<void(const std::filesystem::path& file, const Taken& taken)>;
    // Whether an item at this path still waits in the inbox (not yet filed): another file there is
    // then left to that item's card.
    using Waiting = std::function<bool(const std::filesystem::path& file)>;
    using NotYet = ScanNotYet;
    // Told for the card whose file was replaced, while its successor is not taken in yet.
    using Delayed = std::function<void(const std::filesystem::path& file, NotYet why)>;

    ScanWatch(AppSettings& settings, ChangeWatcherFactory factory, MainTimers& timers, Background& background,
              const AppTimings& timings, Ingest ingest, Waiting waiting, Delayed delayed = {},
              ScanFolderProbes probes = {}, ScanFolderMemory memory = ScanFolderMemory({}));
    ~ScanWatch();

    ScanWatch(const ScanWatch&) = delete;
    ScanWatch& operator=(const ScanWatch&) = delete;

    // Stops the current watcher; with watching on, watches the folder and marks its present files,
    // both on a worker (the folder is created first when missing). Of the files
    // present, those that came during an earlier run and were neither filed nor discarded are
    // taken in (see ScanFolderMemory); at the first start with the folder, none.
    void restart();
    // Why the scan folder is not watched although watching is on (it is a file, cannot be read or
    // cannot be made, or the system allows no more watches), in German for the person; nothing
    // while the watch works or is off.
    const std::optional<std::string>& problem() const { return problem_; }
    // Called whenever problem() changes.
    void onProblemChanged(std::function<void()> changed) { problemChanged_ = std::move(changed); }
    // Called with what the person is told once (a damaged record of the folder was set aside).
    void onNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }
    // Undo put the file `identity` back at `path` and takes it in itself: the watch never takes
    // that very file in.
    void markSeen(const std::string& path, const std::optional<FileIdentity>& identity);
    // A file Fildor moved or copied into place itself (a filed document, when the archive lies in
    // the scan folder), as the move found it (`identity`): never taken in, also when its looks
    // began before it was marked. Without an identity, a look reads it.
    void markPlaced(const std::string& path, const std::optional<FileIdentity>& identity = std::nullopt);
    // The person discarded the card of the file at `path`: it stays where it is and is left alone,
    // also at later starts, until another file lies there.
    void discarded(const std::string& path);
    // One reported path, on the main thread: looked at again.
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
    // Whether looks at the folder or its files, or a listing of its share, are under way (for tests
    // and tools that wait).
    bool looking() const { return looksUnderWay_ > 0 || marking_ || (listing_ && listing_->underWay()); }
    // Writes the latest record of what is left alone, should no worker have written it yet: at the
    // end, on the main thread. Writes a small local file and asks nothing of the scan folder.
    void finish();

    // What keeps `folder` from being watched, said for the person; nothing when it can be.
    static std::optional<std::string> unwatchable(const std::string& folder);
    // Said when the system's limit of file watches keeps (part of) the scan folder from being watched.
    static std::string watchLimitReached(const std::string& folder);

private:
    // One path: its record, and the look under way or to come.
    struct Path {
        ScanRecord record;
        bool looking = false;
        // A report came while a look was under way.
        bool lookAgain = false;
        // The timer of the next look, and what it reads.
        MainTimers::Id timer = 0;
        ScanLook nextLook{};
        // The inode number the latest listing of a share gave; absent when the name was not in it.
        std::optional<ino_t> listedInode;
    };

    // What a worker set up and found of the folder when watching starts.
    struct Marking {
        std::optional<std::string> problem;
        std::unique_ptr<ChangeWatcher> watcher;
        bool limitReached = false;
        std::vector<PresentFile> files;
        ScanFolderMemory::Recalled before;
        std::optional<unsigned long> fileSystemType;
    };
    void marked(const std::string& folder, Marking found);
    void watch(const std::string& folder, Marking found);
    void look(const std::string& path, const ScanLook& what);
    void looked(const std::string& path, const ScanObservation& seen);
    void lookAfter(const std::string& path, std::chrono::nanoseconds delay, const ScanLook& what);
    void cancelTimer(Path& entry);
    // One listing of a scan folder on a share.
    void listed(const std::string& folder, const std::vector<ShareListing::Entry>& entries);
    ScanTimings scanTimings() const;
    void setProblem(std::optional<std::string> problem);
    // Hands over what is left alone at the next start, written on a worker from the records alone.
    void remember();
    // What the record keeps of `path` (a file left alone directly in the folder); nothing else.
    std::optional<ScanFolderMemory::File> leftAloneAs(const std::string& path) const;
    // After `path`'s record changed: the record is handed over anew when what it keeps of `path`
    // changed from `before`.
    void recordChanged(const std::string& path, const std::optional<ScanFolderMemory::File>& before);

    AppSettings& settings_;
    ChangeWatcherFactory factory_;
    MainTimers& timers_;
    Background& background_;
    const AppTimings& timings_;
    Ingest ingest_;
    Waiting waiting_;
    Delayed delayed_;
    ScanFolderProbes probes_;
    ScanFolderMemory memory_;
    // Every path marked or followed.
    std::unordered_map<std::string, Path> paths_;
    std::unique_ptr<ChangeWatcher> watcher_;
    // Only for a scan folder on a network or FUSE file system.
    std::unique_ptr<ShareListing> listing_;
    std::optional<std::string> problem_;
    std::function<void()> problemChanged_;
    std::function<void(const std::string&)> notice_;
    // The watched folder, and the type of its file system (statfs's f_type) when known.
    std::string folder_;
    std::optional<unsigned long> fileSystemType_;
    // Counts restarts: a marking of an earlier one hands nothing over.
    std::uint64_t generation_ = 0;
    bool marking_ = false;
    // The first listing of a share only notes what the directory gives.
    bool listedBefore_ = false;
    int looksUnderWay_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fildor
