#include "app/ScanWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "core/DocumentEnd.h"
#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor {

ScanWatch::ScanWatch(AppSettings& settings, ChangeWatcherFactory factory, MainTimers& timers, Background& background,
                     const AppTimings& timings, Ingest ingest, Waiting waiting, Delayed delayed,
                     ScanFolderProbes probes, ScanFolderMemory memory)
    : settings_(settings), factory_(std::move(factory)), timers_(timers), background_(background), timings_(timings),
      ingest_(std::move(ingest)), waiting_(std::move(waiting)), delayed_(std::move(delayed)),
      comparisons_(background, [this](const std::string& path, const FileIdentity& compared,
                                      const std::optional<ContentDigest::Read>& read) {
          contentCompared(path, compared, read);
      }),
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
    if (watcher_) watcher_->stop();
    for (MainTimers::Id id : pending_) timers_.cancel(id);
}

std::int64_t ScanWatch::regularFileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) return -2;
    return static_cast<std::int64_t>(info.st_size);
}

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

std::optional<FileIdentity> ScanWatch::identityOf(const std::string& path) const { return probes_.identity(path); }

ScanWatch::Known ScanWatch::marked(const std::string& path) const {
    if (regularFileSize(path) < 0) return {};
    return {identityOf(path), false, std::nullopt};
}

bool ScanWatch::anotherFile(const Known& known, const std::string& path) const {
    const std::optional<FileIdentity> now = identityOf(path);
    if (!now) return false;
    if (!known.identity) return true;
    if (known.takenIn) return !known.identity->sameContent(*now);
    // Only marked: the same file changed in place stays what it was; a new one that got its inode
    // number is born later.
    return !known.identity->sameFile(*now);
}

bool ScanWatch::compareContent(const Known& known, const std::string& path) {
    if (!known.takenIn || !known.identity || !known.digest) return false;
    const std::optional<FileIdentity> now = identityOf(path);
    if (!now || !known.identity->onlyTimesMoved(*now)) return false;
    comparisons_.add(path, *known.identity);
    return true;
}

void ScanWatch::contentCompared(const std::string& path, const FileIdentity& compared,
                                const std::optional<ContentDigest::Read>& read) {
    const auto known = known_.find(path);
    // Marked anew meanwhile (a restart, a filing into the scan folder): that holds.
    if (known == known_.end() || !known->second.takenIn || known->second.identity != compared ||
        !known->second.digest)
        return;
    Known& entry = known->second;
    if (read && read->digest == *entry.digest && compared.sameFile(read->identity) &&
        compared.size == read->identity.size) {
        // Only touched: the file taken in, as it is now.
        entry.identity = read->identity;
    } else {
        // Other bytes, or none to be read: another file, as far as the watch can tell.
        entry.digest.reset();
    }
    // Whatever was reported while the bytes were read is seen now.
    consider(path);
}

void ScanWatch::digested(const std::string& path, const FileIdentity& identity, const ContentDigest& digest) {
    const auto known = known_.find(path);
    if (known == known_.end() || !known->second.takenIn || !known->second.identity ||
        !known->second.identity->sameContent(identity))
        return;
    known->second.digest = digest;
}

void ScanWatch::markSeen(const std::string& path) {
    known_[path] = Known{identityOf(path), true, std::nullopt};
    awaitingChange_.erase(path);
}

std::string ScanWatch::watchLimitReached(const std::string& folder) {
    return "Der Scan-Ordner „" + folder + "“ wird nicht vollständig überwacht: Das System erlaubt keine weiteren "
           "Ordnerüberwachungen (fs.inotify.max_user_watches). Neue Scans werden nicht erkannt.";
}

void ScanWatch::discarded(const std::string& path) { leaveAlone(path, std::nullopt); }

void ScanWatch::leaveAlone(const std::string& path, std::optional<ScanFolderMemory::File> file) {
    if (folder_.empty() || !memory_.keeps()) return;
    const std::filesystem::path where(path);
    if (where.parent_path() != folder_) return;
    leftAlone_[where.filename().string()] = file;
    remember();
}

void ScanWatch::remember() {
    if (!memory_.keeps()) return;
    background_.write([memory = memory_, folder = folder_, leftAlone = leftAlone_](std::stop_token) {
        memory.keep(folder, leftAlone);
    });
}

void ScanWatch::markPlaced(const std::string& path) {
    leaveAlone(path, std::nullopt);
    known_.try_emplace(path);
    placed_.insert(path);
    awaitingClose_.erase(path);
    awaitingChange_.erase(path);
}

void ScanWatch::restart() {
    if (watcher_) watcher_->stop();
    watcher_.reset();
    listing_.reset();
    problem_.reset();
    folder_.clear();
    leftAlone_.clear();
    // Files already in the folder at a restart are never taken in, also not on a late close report.
    awaitingClose_.clear();
    // A replacement an item waits for may lie anywhere: it stays awaited.
    std::erase_if(awaitingChange_, [](const auto& entry) { return !entry.second.again; });
    if (!settings_.watchScanFolder()) return;

    std::string folder = settings_.scanFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    problem_ = unwatchable(folder);
    folder_ = folder;
    const std::optional<ScanFolderMemory::LeftAlone> before = memory_.recall(folder);
    std::vector<std::string> cameMeanwhile;
    std::filesystem::directory_iterator entries(folder, ignored);
    for (; !ignored && entries != std::filesystem::directory_iterator(); entries.increment(ignored)) {
        const std::string name = entries->path().filename().string();
        const std::string path = folder + "/" + name;
        Known known = marked(path);
        if (before && known.identity) {
            const auto left = before->find(name);
            if (left == before->end() || !left->second || !left->second->is(*known.identity)) {
                cameMeanwhile.push_back(path);
                continue;
            }
        }
        if (known.identity) leftAlone_[name] = ScanFolderMemory::File{known.identity->inode, known.identity->bornNs};
        known_[path] = std::move(known);
    }
    remember();
    // Taken in as if just reported: the files an earlier run took in but never filed or
    // discarded, and those that came while no run watched.
    for (const std::string& path : cameMeanwhile) {
        known_.erase(path);
        consider(path);
    }

    if (!factory_) return;
    Background& background = background_;
    watcher_ = factory_({folder}, timings_.watchLatency, [this, &background](const std::vector<std::string>& paths) {
        // Runs on the watcher's thread: hand the paths to the main thread and return.
        background.post([this, paths] {
            for (const std::string& path : paths) consider(path);
        });
    });
    if (!problem_ && watcher_ && watcher_->limitReached()) problem_ = watchLimitReached(folder);
    if (problem_ || !watcher_) return;
    const std::optional<unsigned long> type = probes_.fileSystemType(folder);
    if (type && ShareListing::needed(*type))
        listing_ = std::make_unique<ShareListing>(folder, timers_, background_, timings_.shareListing,
                                                  [this, folder](const std::vector<ShareListing::Entry>& entries) {
                                                      listed(folder, entries);
                                                  });
}

void ScanWatch::listed(const std::string& folder, const std::vector<ShareListing::Entry>& entries) {
    for (const ShareListing::Entry& entry : entries) {
        if (!entry.maybeRegular) continue;
        std::string path = folder;
        path += '/';
        path += entry.name;
        // Most entries are files only marked there (present at start, given up): one look-up each,
        // no stat, while the directory gives the inode number they had. The few taken in during
        // this run (discarded, or waiting in the inbox) are looked at as a report would have them.
        const auto known = known_.find(path);
        if (known != known_.end() && known->second.identity && !known->second.takenIn &&
            (entry.inode == 0 || entry.inode == known->second.identity->inode))
            continue;
        consider(path);
    }
}

void ScanWatch::consider(const std::string& path) {
    const std::filesystem::path url(path);
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (TextExtractor::exts().count(text::lowerUtf8(extension)) == 0) return;
    if (path.find("/.") != std::string::npos) return;
    // Being read already: that round sees whatever comes. Being compared: its end looks again.
    if (polls_.count(path) > 0 || comparisons_.contains(path)) return;
    const auto known = known_.find(path);
    if (known == known_.end()) {
        known_.emplace(path, Known{});
        follow(path, false);
        return;
    }
    if (placed_.count(path) > 0) return;
    // The report that the writer closed the file (or any later one once it did) brings back a
    // file given up while it was still being written.
    if (awaitingClose_.count(path) > 0) {
        if (writersOf(path) == FileWriters::open) return;
        awaitingClose_.erase(path);
        follow(path, false);
        return;
    }
    // Given up while not whole: the report of its next change brings it back.
    if (const auto unfinished = awaitingChange_.find(path); unfinished != awaitingChange_.end()) {
        const std::optional<FileIdentity> now = identityOf(path);
        const std::optional<FileIdentity>& then = unfinished->second.identity;
        if (!now || (then && then->sameContent(*now))) return;
        const bool again = unfinished->second.again;
        // A new scan waits for a card at its path as any other file does; the entry stays until then.
        if (!again && waiting_ && waiting_(path)) {
            deferred_.insert(path);
            return;
        }
        awaitingChange_.erase(unfinished);
        follow(path, again);
        return;
    }
    if (compareContent(known->second, path)) return;
    if (!anotherFile(known->second, path)) return;
    // A second scan under the name of one still in the inbox: that card's confirmation finds it.
    if (waiting_ && waiting_(path)) {
        deferred_.insert(path);
        return;
    }
    follow(path, false);
}

void ScanWatch::followAgain(const std::string& path) {
    awaitingClose_.erase(path);
    awaitingChange_.erase(path);
    deferred_.erase(path);
    follow(path, true);
}

void ScanWatch::released(const std::string& path) {
    if (deferred_.erase(path) > 0) consider(path);
}

void ScanWatch::follow(const std::string& path, bool again) {
    if (const auto running = polls_.find(path); running != polls_.end()) {
        running->second->again = running->second->again || again;
        return;
    }
    auto poll = std::make_shared<Poll>();
    poll->path = path;
    poll->again = again;
    polls_.emplace(path, poll);
    read(poll);
}

void ScanWatch::read(const std::shared_ptr<Poll>& poll) {
    const std::string& path = poll->path;
    const std::int64_t size = regularFileSize(path);
    // Not a regular file: never read, never waited for (a pipe would block a worker for ever).
    if (size == -2) {
        known_[path] = Known{};
        polls_.erase(path);
        return;
    }
    ++poll->readings;
    poll->seen = identityOf(path);
    // Fildor filed a document here itself while the readings ran.
    if (placed_.count(path) > 0) {
        polls_.erase(path);
        return;
    }
    // A writer that stalls keeps the size for a while; the file is whole only once it is closed.
    const FileWriters writers = writersOf(path);
    if (writers == FileWriters::open) poll->sawWriter = true;
    if (poll->readings > 1 && size > 0 && size == poll->previous && writers != FileWriters::open) {
        if (writers == FileWriters::none) {
            take(poll);
        } else {
            // Where no writer can be seen, the file must also end where its format says it ends.
            checkEnd(poll, size);
        }
        return;
    }
    carryOn(poll, size, writers);
}

void ScanWatch::checkEnd(const std::shared_ptr<Poll>& poll, std::int64_t size) {
    // A picture is read through to its end: off the main thread.
    background_.run<DocumentEnd>([file = poll->path](std::stop_token) { return documentEndOf(file); },
                                 [this, poll, size](DocumentEnd end) {
                                     const auto running = polls_.find(poll->path);
                                     if (running == polls_.end() || running->second != poll) return;
                                     if (placed_.count(poll->path) > 0) {
                                         polls_.erase(running);
                                         return;
                                     }
                                     // Whole, or of a format that cannot tell: the settled size decides.
                                     if (end != DocumentEnd::cutShort) {
                                         take(poll);
                                         return;
                                     }
                                     poll->cutShort = true;
                                     if (poll->again && delayed_) delayed_(poll->path, NotYet::cutShort);
                                     carryOn(poll, size, FileWriters::unknown);
                                 });
}

void ScanWatch::take(const std::shared_ptr<Poll>& poll) {
    const std::string path = poll->path;
    polls_.erase(path);
    known_[path] = Known{identityOf(path), true, std::nullopt};
    ingest_(path, poll->again);
}

void ScanWatch::carryOn(const std::shared_ptr<Poll>& poll, std::int64_t size, FileWriters writers) {
    if (poll->readings >= timings_.settleReadings) {
        const std::string given = poll->path;
        polls_.erase(given);
        // A replacement of an analysed file is waited for however long its writer takes: no
        // report need come for it (it may lie outside the scan folder).
        if (writers == FileWriters::open && poll->again) {
            follow(given, true);
            return;
        }
        // Still open: the report of its close brings it back. Closed while the readings ran (that
        // report came and went): a fresh round of readings.
        if (writers == FileWriters::open) {
            awaitingClose_.insert(given);
            return;
        }
        if (poll->sawWriter) {
            follow(given, poll->again);
            return;
        }
        known_[given] = marked(given);
        // A new scan that was growing, empty or gone is never retried for this file.
        if (!poll->again && !poll->cutShort) return;
        // Still changing or cut short, and no writer to be seen: its next change brings it back, and
        // the card waiting for it says so. Changed since the latest reading already (its report came
        // while that reading was checked): a fresh round.
        const std::optional<FileIdentity> now = identityOf(given);
        if (now && (!poll->seen || !poll->seen->sameContent(*now))) {
            follow(given, poll->again);
            return;
        }
        awaitingChange_[given] = Unfinished{poll->seen, poll->again};
        if (poll->again && delayed_) delayed_(given, size < 0 ? NotYet::gone : NotYet::gaveUp);
        return;
    }
    poll->previous = size;
    auto id = std::make_shared<MainTimers::Id>(0);
    *id = timers_.after(timings_.settlePoll, [this, poll, id] {
        pending_.erase(*id);
        read(poll);
    });
    pending_.insert(*id);
}

}  // namespace fildor
