#include "app/ScanWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "app/ScanObservation.h"

namespace fildor {

ScanWatch::ScanWatch(AppSettings& settings, ChangeWatcherFactory factory, MainTimers& timers, Background& background,
                     const AppTimings& timings, Ingest ingest, Waiting waiting, Delayed delayed,
                     ScanFolderProbes probes, ScanFolderMemory memory)
    : settings_(settings), factory_(std::move(factory)), timers_(timers), background_(background), timings_(timings),
      ingest_(std::move(ingest)), waiting_(std::move(waiting)), delayed_(std::move(delayed)),
      probes_(std::move(probes)), memory_(std::move(memory)) {
    if (!probes_.identity) probes_.identity = [](const std::filesystem::path& path) { return FileIdentity::of(path); };
    if (!probes_.fileSystemType)
        probes_.fileSystemType = [](const std::string& folder) -> std::optional<unsigned long> {
            struct statfs fileSystem {};
            if (::statfs(folder.c_str(), &fileSystem) != 0) return std::nullopt;
            return static_cast<unsigned long>(fileSystem.f_type);
        };
}

ScanWatch::~ScanWatch() {
    *alive_ = false;
    if (watcher_) watcher_->stop();
    for (auto& [path, entry] : paths_) cancelTimer(entry);
    // A write queued on a worker may never run once the workers are gone (the end's finish() wrote
    // it already, where there was one).
    memory_.writeLatest();
}

void ScanWatch::finish() { memory_.writeLatest(true); }

std::optional<std::string> ScanWatch::unwatchable(const std::string& folder) {
    const std::string named = "Der Scan-Ordner „" + folder + "“ ";
    const std::string consequence = ": Neue Scans werden nicht erkannt. Wähle ihn in den Einstellungen unter "
                                    "„Eingang“ neu.";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return named + "fehlt und lässt sich nicht anlegen" + consequence;
    if (!S_ISDIR(info.st_mode)) return named + "ist gar kein Ordner" + consequence;
    // inotify needs read permission on the folder, as listing it does.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return named + "lässt sich nicht lesen" + consequence;
    ::close(descriptor);
    return std::nullopt;
}

std::string ScanWatch::watchLimitReached(const std::string& folder) {
    return "Der Scan-Ordner „" + folder + "“ wird nicht vollständig überwacht: Das System erlaubt keine weiteren "
           "Ordnerüberwachungen (fs.inotify.max_user_watches). Neue Scans werden nicht erkannt.";
}

ScanTimings ScanWatch::scanTimings() const {
    return ScanTimings{timings_.settlePoll, timings_.settleReadings, timings_.unfinishedPoll,
                       timings_.incompleteAfter};
}

void ScanWatch::cancelTimer(Path& entry) {
    if (entry.timer == 0) return;
    timers_.cancel(entry.timer);
    entry.timer = 0;
}

void ScanWatch::restart() {
    if (watcher_) watcher_->stop();
    watcher_.reset();
    listing_.reset();
    folder_.clear();
    listedBefore_ = false;
    ++generation_;
    marking_ = false;
    if (!settings_.watchScanFolder()) {
        setProblem(std::nullopt);
        return;
    }

    std::string folder = settings_.scanFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder_ = folder;
    marking_ = true;
    // Making the folder, checking it, watching it (a watch on every folder below) and reading
    // every present file would hold the panel for a large folder, or for ever on a share that stops
    // answering. The watch is set up before the folder is read: a file that comes meanwhile is
    // reported, none is missed.
    const std::uint64_t generation = generation_;
    // Nothing of the watch is touched off the main thread: the marking may be left behind at the
    // end in a call on a share that hangs, and its watcher then reports into a closed way back.
    background_.look<Marking>(
        [this, way = background_.wayBack(), alive = alive_, generation, folder, factory = factory_,
         latency = timings_.watchLatency, probes = probes_, memory = memory_](std::stop_token) {
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            Marking found;
            found.problem = unwatchable(folder);
            if (factory) {
                found.watcher = factory({folder}, latency, [this, way, alive, generation](
                                                               const std::vector<std::string>& paths) {
                    // Runs on the watcher's thread: hand the paths to the main thread and return.
                    way.post([this, alive, generation, paths] {
                        if (!*alive || generation != generation_) return;
                        for (const std::string& path : paths) consider(path);
                    });
                });
                found.limitReached = found.watcher && found.watcher->limitReached();
            }
            found.files = presentFiles(folder, probes);
            // The record is a small local file; a damaged one is set aside here, off the main thread.
            found.before = memory.recall(folder);
            found.fileSystemType = probes.fileSystemType(folder);
            return found;
        },
        [this, alive = alive_, generation, folder](Marking found) {
            if (!*alive) return;
            if (generation != generation_) {
                // A damaged record was set aside all the same: said now, or never.
                if (found.before.notice && notice_) notice_(*found.before.notice);
                return;
            }
            marked(folder, std::move(found));
        });
}

void ScanWatch::marked(const std::string& folder, Marking found) {
    marking_ = false;
    fileSystemType_ = found.fileSystemType;
    if (found.before.notice && notice_) notice_(*found.before.notice);
    const std::optional<ScanFolderMemory::LeftAlone>& before = found.before.leftAlone;
    // A FUSE share hands out inode numbers anew at each mount: its files are told by their size and
    // modification time (also when the record was written on one).
    const auto renumbers = [](const std::optional<unsigned long>& type) {
        return type && ScanFolderMemory::renumbersInodes(*type);
    };
    const bool renumbered = renumbers(found.fileSystemType) || renumbers(found.before.fileSystemType);
    std::vector<std::string> cameMeanwhile;
    for (const PresentFile& file : found.files) {
        const std::string path = folder + "/" + file.name;
        const ScanFolderMemory::File* left = nullptr;
        if (before && file.identity) {
            const auto known = before->find(file.name);
            if (known != before->end()) left = &known->second;
            // A discarded file changed since is looked at below: its bytes may still be the same.
            const bool leftAlone = left && (left->discarded ? left->sameFile(*file.identity, renumbered)
                                                            : left->is(*file.identity, renumbered));
            if (!leftAlone) {
                cameMeanwhile.push_back(path);
                continue;
            }
        }
        Path& entry = paths_[path];
        // A file Fildor placed, and one followed already (its looks under way or to come, or its
        // report awaited), stays what it is; one only reported while the folder was read was there.
        const ScanStage stage = entry.record.stage;
        const bool followed = entry.looking || entry.timer != 0 || entry.record.again ||
                              stage == ScanStage::awaitingReport || stage == ScanStage::unfinished ||
                              (stage == ScanStage::settling && entry.record.readings > 0);
        if (stage == ScanStage::placed || followed) continue;
        entry.lookAgain = false;
        entry.record = ScanRecord{};
        if (left && left->discarded) {
            // Discarded in an earlier run: as the watch knew it then, so that the decision tells
            // whether the file now at its name is still that one, as it does during a run (another
            // size, or other bytes, is another file; only touched is not).
            entry.record.stage = ScanStage::takenIn;
            entry.record.discarded = true;
            entry.record.kept = left->as(*file.identity);
            entry.record.last = file.identity;
            entry.record.digest = left->digest;
            if (!entry.record.kept->sameContent(*file.identity)) cameMeanwhile.push_back(path);
            continue;
        }
        entry.record.stage = ScanStage::marked;
        entry.record.kept = file.identity;
        entry.record.last = file.identity;
    }
    remember();
    watch(folder, std::move(found));
    // What was reported while the folder was read and was not there yet, the files an earlier run
    // took in but never filed or discarded, and those that came while no run watched: taken in as
    // if just reported. A discarded file changed since is looked at again.
    for (auto& [path, entry] : paths_)
        if (entry.lookAgain && !entry.looking) cameMeanwhile.push_back(path);
    for (const std::string& path : cameMeanwhile) consider(path);
}

void ScanWatch::setProblem(std::optional<std::string> problem) {
    if (problem == problem_) return;
    problem_ = std::move(problem);
    if (problemChanged_) problemChanged_();
}

void ScanWatch::watch(const std::string& folder, Marking found) {
    watcher_ = std::move(found.watcher);
    std::optional<std::string> problem = std::move(found.problem);
    if (!problem && found.limitReached) problem = watchLimitReached(folder);
    const bool watched = !problem && watcher_;
    setProblem(std::move(problem));
    if (!watched) return;
    if (found.fileSystemType && ShareListing::needed(*found.fileSystemType))
        listing_ = std::make_unique<ShareListing>(folder, timers_, background_, timings_.shareListing,
                                                  [this, folder](const std::vector<ShareListing::Entry>& entries) {
                                                      listed(folder, entries);
                                                  });
}

namespace {

// Whether the listing read an identity for `path` that is not the file the watch last saw there.
bool otherThanKnown(const ScanRecord& record, const std::unordered_map<std::string, FileIdentity>& identities,
                    const std::string& path) {
    const auto listed = identities.find(path);
    if (listed == identities.end()) return false;
    const std::optional<FileIdentity>& known = record.last ? record.last : record.kept;
    return !known || !known->sameContent(listed->second) || known->changedNs != listed->second.changedNs;
}

}  // namespace

void ScanWatch::listed(const std::string& folder, const std::vector<ShareListing::Entry>& entries) {
    std::unordered_map<std::string, ino_t> inodes;
    std::unordered_map<std::string, FileIdentity> identities;
    inodes.reserve(entries.size());
    for (const ShareListing::Entry& listedEntry : entries) {
        if (!listedEntry.maybeRegular) continue;
        std::string path = folder;
        path += '/';
        path += listedEntry.name;
        if (!watchable(path)) continue;
        if (listedEntry.identity) identities.emplace(path, *listedEntry.identity);
        inodes.emplace(std::move(path), listedEntry.inode);
    }
    // Most entries are settled files: one look-up each, and a look only at a name that is new or
    // back, that the directory gives another inode number than in the listing before (some FUSE
    // file systems give none, or one of their own: compared with itself, it still tells a file
    // saved anew), or, where the folder changed, whose file is not the one last looked at (a scan
    // saved under an old one's name, with its freed inode number). The files being read or not
    // finished yet are looked at on their own timers.
    std::vector<std::string> toLook;
    for (auto& [path, entry] : paths_) {
        const auto listedNow = inodes.find(path);
        const std::optional<ino_t> now =
            listedNow == inodes.end() ? std::nullopt : std::optional<ino_t>(listedNow->second);
        if (listedBefore_ && now && (now != entry.listedInode || otherThanKnown(entry.record, identities, path)))
            toLook.push_back(path);
        entry.listedInode = now;
    }
    for (const auto& [path, inode] : inodes)
        if (paths_.find(path) == paths_.end()) toLook.push_back(path);
    listedBefore_ = true;
    for (const std::string& path : toLook) {
        consider(path);
        paths_[path].listedInode = inodes[path];
    }
}

void ScanWatch::consider(const std::string& path) {
    if (!watchable(path)) return;
    auto [found, added] = paths_.try_emplace(path);
    Path& entry = found->second;
    if (added) entry.record = settlingRecord(false);
    if (entry.record.stage == ScanStage::placed) return;
    // While the folder is read at the start, a report waits: the file may be one present then.
    if (marking_ && added) {
        entry.lookAgain = true;
        return;
    }
    if (entry.looking) {
        entry.lookAgain = true;
        return;
    }
    // Being read: that round sees whatever comes.
    if (!added && entry.record.stage == ScanStage::settling && entry.timer != 0) return;
    cancelTimer(entry);
    look(path, entry.nextLook);
}

void ScanWatch::followAgain(const std::string& path) {
    Path& entry = paths_[path];
    cancelTimer(entry);
    const ScanRecord before = entry.record;
    const std::optional<ScanFolderMemory::File> leftAlone = leftAloneAs(path);
    entry.record = settlingRecord(true);
    entry.record.kept = before.kept;
    entry.record.digest = before.digest;
    recordChanged(path, leftAlone);
    if (entry.looking) {
        entry.lookAgain = true;
        return;
    }
    look(path, {});
}

void ScanWatch::released(const std::string& path) {
    const auto known = paths_.find(path);
    if (known != paths_.end() && known->second.record.stage == ScanStage::behindCard) consider(path);
}

void ScanWatch::markSeen(const std::string& path, const std::optional<FileIdentity>& identity) {
    Path& entry = paths_[path];
    const std::optional<ScanFolderMemory::File> leftAlone = leftAloneAs(path);
    cancelTimer(entry);
    entry.record = ScanRecord{};
    entry.record.stage = ScanStage::takenIn;
    entry.record.kept = identity;
    entry.record.last = identity;
    recordChanged(path, leftAlone);
}

void ScanWatch::markPlaced(const std::string& path, const std::optional<FileIdentity>& identity) {
    Path& entry = paths_[path];
    const std::optional<ScanFolderMemory::File> leftAlone = leftAloneAs(path);
    cancelTimer(entry);
    entry.record.stage = ScanStage::placed;
    if (identity) {
        entry.record.kept = identity;
        entry.record.last = identity;
    } else if (!folder_.empty() && std::filesystem::path(path).parent_path() == folder_) {
        // The record keeps it by its identity, read on a worker.
        if (entry.looking) {
            entry.lookAgain = true;
        } else {
            look(path, {});
        }
    }
    recordChanged(path, leftAlone);
}

void ScanWatch::discarded(const std::string& path) {
    const auto known = paths_.find(path);
    if (known == paths_.end() || known->second.record.stage != ScanStage::takenIn) return;
    const std::optional<ScanFolderMemory::File> leftAlone = leftAloneAs(path);
    known->second.record.discarded = true;
    recordChanged(path, leftAlone);
}

void ScanWatch::digested(const std::string& path, const FileIdentity& identity, const ContentDigest& digest) {
    const auto known = paths_.find(path);
    if (known == paths_.end()) return;
    ScanRecord& record = known->second.record;
    if (record.stage != ScanStage::takenIn || !record.kept || !record.kept->sameContent(identity)) return;
    const std::optional<ScanFolderMemory::File> leftAlone = leftAloneAs(path);
    record.digest = digest;
    recordChanged(path, leftAlone);
}

void ScanWatch::look(const std::string& path, const ScanLook& what) {
    Path& entry = paths_[path];
    entry.looking = true;
    entry.lookAgain = false;
    entry.nextLook = {};
    ++looksUnderWay_;
    background_.look<ScanObservation>(
        [path, what, probes = probes_](std::stop_token) { return observe(path, what, probes); },
        [this, alive = alive_, path](ScanObservation seen) {
            if (!*alive) return;
            --looksUnderWay_;
            looked(path, seen);
        });
}

void ScanWatch::lookAfter(const std::string& path, std::chrono::nanoseconds delay, const ScanLook& what) {
    Path& entry = paths_[path];
    cancelTimer(entry);
    entry.nextLook = what;
    if (delay <= std::chrono::nanoseconds(0)) {
        look(path, what);
        return;
    }
    entry.timer = timers_.after(delay, [this, path] {
        Path& due = paths_[path];
        due.timer = 0;
        if (!due.looking) look(path, due.nextLook);
    });
}

void ScanWatch::looked(const std::string& path, const ScanObservation& seen) {
    Path& entry = paths_[path];
    entry.looking = false;
    const bool cardWaits = waiting_ && waiting_(path);
    const std::optional<ScanFolderMemory::File> leftAlone = leftAloneAs(path);
    ScanDecision next = decide(entry.record, seen, cardWaits, timers_.now(), scanTimings());
    entry.record = std::move(next.record);
    // The record follows the watch: a discarded file taken in again is no longer left alone.
    recordChanged(path, leftAlone);
    const ScanStep& step = next.step;
    const bool reportCame = entry.lookAgain;
    entry.lookAgain = false;
    if (step.tell && delayed_) delayed_(path, *step.tell);
    if (step.takeIn && entry.record.kept) {
        ingest_(path, Taken{entry.record.again, step.maybeIncomplete, *entry.record.kept});
    }
    Path& now = paths_[path];
    if (step.lookAfter) {
        // A report while a round of readings runs: that round sees it.
        if (reportCame && now.record.stage != ScanStage::settling) {
            lookAfter(path, std::chrono::nanoseconds(0), step.look);
        } else {
            lookAfter(path, *step.lookAfter, step.look);
        }
        return;
    }
    if (reportCame && !now.looking) look(path, {});
}

void ScanWatch::remember() {
    // The marking hands over the whole folder once it has read it.
    if (!memory_.keeps() || folder_.empty() || marking_) return;
    ScanFolderMemory::LeftAlone leftAlone;
    for (const auto& [path, entry] : paths_)
        if (std::optional<ScanFolderMemory::File> file = leftAloneAs(path))
            leftAlone[std::filesystem::path(path).filename().string()] = *file;
    memory_.hand(folder_, leftAlone, fileSystemType_);
    // From what the watch's looks found: the writer never waits for the scan folder.
    background_.write([memory = memory_](std::stop_token) { memory.writeLatest(); });
}

std::optional<ScanFolderMemory::File> ScanWatch::leftAloneAs(const std::string& path) const {
    const auto known = paths_.find(path);
    if (known == paths_.end() || folder_.empty() || std::filesystem::path(path).parent_path() != folder_)
        return std::nullopt;
    const ScanRecord& record = known->second.record;
    switch (record.stage) {
        case ScanStage::marked:
        case ScanStage::placed: {
            // As the latest look found it (only touched, for all the watch can tell).
            const std::optional<FileIdentity>& identity = record.last ? record.last : record.kept;
            if (!identity) return std::nullopt;
            return ScanFolderMemory::File::of(*identity);
        }
        case ScanStage::takenIn: {
            if (!record.discarded || !record.kept) return std::nullopt;
            // As it was read: its digest stands for these bytes.
            ScanFolderMemory::File file = ScanFolderMemory::File::of(*record.kept);
            file.discarded = true;
            file.digest = record.digest;
            return file;
        }
        default: return std::nullopt;
    }
}

void ScanWatch::recordChanged(const std::string& path, const std::optional<ScanFolderMemory::File>& before) {
    if (leftAloneAs(path) != before) remember();
}

}  // namespace fildor
