#include "app/ScanWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FileWriters.h"
#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor {

ScanWatch::ScanWatch(AppSettings& settings, ChangeWatcherFactory factory, MainTimers& timers, Background& background,
                     const AppTimings& timings, Ingest ingest)
    : settings_(settings), factory_(std::move(factory)), timers_(timers), background_(background), timings_(timings),
      ingest_(std::move(ingest)) {}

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

std::string ScanWatch::watchLimitReached(const std::string& folder) {
    return "Der Scan-Ordner „" + folder + "“ wird nicht vollständig überwacht: Das System erlaubt keine weiteren "
           "Ordnerüberwachungen (fs.inotify.max_user_watches). Neue Scans werden nicht erkannt.";
}

void ScanWatch::markSeen(const std::string& path) { seen_.insert(path); }

void ScanWatch::markPlaced(const std::string& path) {
    seen_.insert(path);
    placed_.insert(path);
    awaitingClose_.erase(path);
}

void ScanWatch::restart() {
    if (watcher_) watcher_->stop();
    watcher_.reset();
    problem_.reset();
    // Files already in the folder at a restart are never taken in, also not on a late close report.
    awaitingClose_.clear();
    if (!settings_.watchScanFolder()) return;

    std::string folder = settings_.scanFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    problem_ = unwatchable(folder);
    std::filesystem::directory_iterator entries(folder, ignored);
    for (; !ignored && entries != std::filesystem::directory_iterator(); entries.increment(ignored))
        seen_.insert(folder + "/" + entries->path().filename().string());

    if (!factory_) return;
    Background& background = background_;
    watcher_ = factory_({folder}, timings_.watchLatency, [this, &background](const std::vector<std::string>& paths) {
        // Runs on the watcher's thread: hand the paths to the main thread and return.
        background.post([this, paths] {
            for (const std::string& path : paths) consider(path);
        });
    });
    if (!problem_ && watcher_ && watcher_->limitReached()) problem_ = watchLimitReached(folder);
}

void ScanWatch::consider(const std::string& path) {
    const std::filesystem::path url(path);
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (TextExtractor::exts().count(text::lowerUtf8(extension)) == 0) return;
    if (seen_.count(path) > 0) {
        // The report that the writer closed the file (or any later one once it did) brings back a
        // file given up while it was still being written.
        if (awaitingClose_.count(path) == 0 || writersOf(path) == FileWriters::open) return;
        awaitingClose_.erase(path);
        follow(path);
        return;
    }
    if (path.find("/.") != std::string::npos) return;
    seen_.insert(path);
    follow(path);
}

void ScanWatch::follow(const std::string& path) {
    auto poll = std::make_shared<Poll>();
    poll->path = path;
    read(poll);
}

void ScanWatch::read(const std::shared_ptr<Poll>& poll) {
    const std::int64_t size = regularFileSize(poll->path);
    // Not a regular file: never read, never waited for (a pipe would block a worker for ever).
    if (size == -2) return;
    ++poll->readings;
    // Fildor filed a document here itself while the readings ran.
    if (placed_.count(poll->path) > 0) return;
    // A writer that stalls keeps the size for a while; the file is whole only once it is closed.
    // Where that cannot be told, the readings alone decide.
    const FileWriters writers = writersOf(poll->path);
    if (writers == FileWriters::open) poll->sawWriter = true;
    if (poll->readings > 1 && size > 0 && size == poll->previous && writers != FileWriters::open) {
        ingest_(poll->path);
        return;
    }
    if (poll->readings >= timings_.settleReadings) {
        // Still open: the report of its close brings it back. Closed while the readings ran (that
        // report came and went): a fresh round of readings.
        if (writers == FileWriters::open) {
            awaitingClose_.insert(poll->path);
        } else if (poll->sawWriter) {
            follow(poll->path);
        }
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
