#include "app/Filing.h"

#include <sys/stat.h>

#include "app/AppState.h"
#include "app/ContentDigest.h"
#include "app/FileWriters.h"
#include "app/Inbox.h"
#include "app/Intake.h"
#include "app/RecentFilings.h"
#include "app/ScanWatch.h"
#include "core/AppError.h"
#include "core/DocumentEnd.h"
#include "core/FileNaming.h"

namespace fildor {
namespace {

constexpr const char* kMoveFailed = "Die Datei konnte nicht verschoben werden.";

// What lies at the item's path right before the move, compared with the file that was taken in.
enum class AtPath { taken, replaced, notRegular, gone };

AtPath whatLiesAt(const std::filesystem::path& path, const std::optional<FileIdentity>& taken,
                  const std::optional<ContentDigest>& digest) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return AtPath::gone;
    if (!S_ISREG(info.st_mode)) return AtPath::notRegular;
    const auto now = FileIdentity::of(path);
    if (!now) return AtPath::gone;
    if (taken && taken->sameContent(*now)) return AtPath::taken;
    // Only touched since (a sync client sets the time): still the file that was analysed when it
    // holds the same bytes. Read here, on the move's worker.
    if (taken && digest && taken->onlyTimesMoved(*now)) {
        const auto read = ContentDigest::of(path);
        if (read && read->digest == *digest && taken->sameFile(read->identity) && taken->size == read->identity.size)
            return AtPath::taken;
    }
    return AtPath::replaced;
}

bool somethingAt(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string folderName(const std::filesystem::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text).filename().string();
}

}  // namespace

std::filesystem::path Filing::freeName(const std::filesystem::path& folder, const std::string& base,
                                       const std::string& extension) {
    return FileNaming::uniqueURL(folder, base, extension, somethingAt);
}

std::string Filing::extensionOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}

Filing::~Filing() {
    for (MainTimers::Id id : timers_) p_.timers.cancel(id);
}

void Filing::file(const QUuid& id, const std::string& name, const std::filesystem::path& folder) {
    const InboxItem* item = p_.inbox.find(id);
    if (!item) return;
    // While the move runs, and once it is done: a second confirmation during the short time
    // before the item leaves the inbox would move whatever lies at the old path by then.
    const auto kind = item->status.kind();
    if (kind == ItemStatus::Kind::filing || kind == ItemStatus::Kind::done) return;

    // The item's analysis goes on (only discarding stops it): should the move fail, the card still
    // shows its proposals, folders and picture.
    InboxItem copy = *item;
    p_.inbox.mutate(id, [](InboxItem& entry) { entry.status = ItemStatus::filing(); });

    move(copy, id, FileNaming::sanitize(name), folder, Still{copy.identity, copy.takenInAt, p_.clock.now()});
}

void Filing::move(const InboxItem& copy, const QUuid& id, const std::string& base,
                  const std::filesystem::path& folder, Still still) {
    FileMover& mover = p_.mover;
    const Clock& clock = p_.clock;
    track(p_.background.move<Moved>(
        [&mover, &clock, quiet = p_.timings.quietBeforeMove, from = copy.url, taken = copy.identity,
         digest = copy.digest, maybeIncomplete = copy.maybeIncomplete, folder, base, still](std::stop_token stop) {
            Moved moved;
            // Its looks at the file may hang on a share that stopped answering, and the end leaves
            // such a move behind: once its stop was requested (before that), it returns without
            // touching the mover or the clock, and the file stays where it is.
            const auto endCame = [&] {
                if (stop.stop_requested()) moved.error = kMoveFailed;
                return stop.stop_requested();
            };
            // Only the very file that was analysed moves: never a file written in its place, a
            // folder, a link or a pipe, and never a file still being written since.
            switch (whatLiesAt(from, taken, digest)) {
                case AtPath::taken: break;
                case AtPath::replaced:
                    moved.error = Filing::kReplaced;
                    moved.takeInAgain = true;
                    return moved;
                case AtPath::notRegular: moved.error = Filing::kNotRegular; return moved;
                case AtPath::gone: moved.error = Filing::kGone; return moved;
            }
            // Its writer may still add to it: a rename would file a fragment under a name read from
            // it, and a copy would leave the rest behind in a file that is gone.
            const FileWriters writers = writersOf(from);
            if (endCame()) return moved;
            if (writers == FileWriters::open) {
                moved.error = Filing::kStillWriting;
                return moved;
            }
            if (writers == FileWriters::unknown) {
                // No writer can be seen: one that stalls leaves the file cut short, or it writes on
                // after a pause.
                if (!maybeIncomplete && documentEndOf(from) == DocumentEnd::cutShort) {
                    moved.error = Filing::kIncomplete;
                    moved.takeInAgain = true;
                    return moved;
                }
                const auto now = FileIdentity::of(from);
                if (endCame()) return moved;
                const auto at = clock.now();
                if (!now || !still.identity || *now != *still.identity) {
                    if (at - still.confirmed >= Filing::kQuietTimesBeforeGivingUp * quiet) {
                        moved.error = Filing::kKeepsChanging;
                        return moved;
                    }
                    moved.retryAfter = quiet;
                    moved.still = Still{now, at, still.confirmed};
                    return moved;
                }
                if (at - still.since < quiet) {
                    moved.retryAfter = quiet - (at - still.since);
                    moved.still = still;
                    return moved;
                }
            }
            try {
                const auto target = freeName(folder, base, extensionOf(from));
                if (endCame()) return moved;
                mover.move(from, target);
                moved.identity = FileIdentity::of(target);
                moved.target = target;
            } catch (const AppError& error) {
                moved.error = error.description();
            } catch (const std::exception&) {
                moved.error = kMoveFailed;
            }
            return moved;
        },
        [this, copy, id, base, folder](Moved moved) {
            if (moved.retryAfter) {
                // The item stays "filing" meanwhile; discarded by then, nothing moves.
                auto timer = std::make_shared<MainTimers::Id>(0);
                *timer = p_.timers.after(*moved.retryAfter, [this, copy, id, base, folder, still = *moved.still,
                                                              timer] {
                    timers_.erase(*timer);
                    const InboxItem* item = p_.inbox.find(id);
                    if (item && item->status.kind() == ItemStatus::Kind::filing) move(copy, id, base, folder, still);
                });
                timers_.insert(*timer);
                return;
            }
            if (!moved.target) {
                p_.inbox.mutate(id, [&](InboxItem& entry) { entry.status = ItemStatus::failed(moved.error); });
                // The file now at the path is another document, or the rest of this one is still to
                // come: read as a new scan is (whole, no writer), its card then takes this one's place.
                if (moved.takeInAgain) p_.scanWatch.followAgain(copy.url.string());
                return;
            }
            // Filed: its analysis has nothing left to show.
            p_.intake.cancel(id);
            // The archive may lie inside the scan folder: the watch must not take the filed
            // document in again.
            p_.scanWatch.markPlaced(moved.target->string(), moved.identity);
            didFile(copy, id, *moved.target, folder, moved.identity);
        }));
}

void Filing::notYet(const std::filesystem::path& path, ScanWatch::NotYet why) {
    const char* text = why == ScanWatch::NotYet::cutShort ? kIncomplete
                       : why == ScanWatch::NotYet::gone   ? kGone
                                                          : kUnfinished;
    std::vector<QUuid> waiting;
    for (const InboxItem& item : p_.inbox.items())
        if (item.url == path && item.status.kind() == ItemStatus::Kind::failed && item.status.payload() != text)
            waiting.push_back(item.id);
    for (const QUuid& id : waiting) p_.inbox.mutate(id, [&](InboxItem& item) { item.status = ItemStatus::failed(text); });
}

void Filing::didFile(const InboxItem& copy, const QUuid& id, const std::filesystem::path& target,
                     const std::filesystem::path& folder, std::optional<FileIdentity> identity) {
    // Learned at once, so that the next document is ranked with this decision.
    const std::string suggested = copy.suggestions.empty() ? std::string() : copy.suggestions.front();
    const Date filedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(p_.clock.now());
    p_.writes.write(StoreWrite{StoreWrite::Filing{copy.fields.firma, copy.fields.typ, folder.string(), suggested,
                                                  target.stem().string(), filedAt}});
    p_.indexer.index(copy, target, identity);

    Filed record;
    record.name = target.filename().string();
    record.folder = folder;
    record.url = target;
    record.from = copy.url;
    record.date = filedAt;
    if (!copy.emails.empty()) record.email = copy.emails.front();
    record.identity = identity;
    p_.recent.add(record);

    p_.inbox.mutate(id, [&](InboxItem& entry) { entry.status = ItemStatus::done(target.string()); });
    p_.notifier.filed(record.name, folderName(folder), target);

    auto timer = std::make_shared<MainTimers::Id>(0);
    *timer = p_.timers.after(p_.timings.removalDelay, [this, id, timer] {
        timers_.erase(*timer);
        p_.inbox.remove(id);
    });
    timers_.insert(*timer);
}

void Filing::undo() {
    std::optional<Filed> taken = p_.recent.takeUndoable();
    if (!taken) return;
    const Filed record = *taken;
    FileMover& mover = p_.mover;
    using PutBack = std::optional<std::pair<std::filesystem::path, std::optional<FileIdentity>>>;
    track(p_.background.move<PutBack>(
        [&mover, record](std::stop_token stop) -> PutBack {
            // Only the file that was filed goes back; a file that took its place stays.
            const auto now = FileIdentity::of(record.url);
            if (!record.identity || !now || *now != *record.identity) return std::nullopt;
            try {
                const auto destination =
                    freeName(record.from.parent_path(), record.from.stem().string(), extensionOf(record.from));
                // Left behind at the end in a look that hung (see the filing's move): nothing moves.
                if (stop.stop_requested()) return std::nullopt;
                mover.move(record.url, destination);
                return std::pair(destination, FileIdentity::of(destination));
            } catch (...) {
                return std::nullopt;
            }
        },
        [this, record](PutBack putBack) {
            if (!putBack) {
                setMessage(AppState::kUndoFailed);
                return;
            }
            // A move within one file system keeps the identity; the index entry follows the file.
            const auto& [destination, identity] = *putBack;
            if (record.identity) p_.indexer.moved(*record.identity, destination);
            p_.scanWatch.markSeen(destination.string(), identity);
            p_.state.ingest(destination, identity);
        }));
}

void Filing::track(std::shared_ptr<RunPool::Run> move) {
    std::erase_if(moves_, [](const std::shared_ptr<RunPool::Run>& run) { return run->finished(); });
    moves_.push_back(std::move(move));
}

void Filing::finishMoves(RunPool::Deadline deadline) {
    for (const auto& move : moves_) move->waitUntil(deadline);
    moves_.clear();
}

void Filing::setMessage(std::string text) {
    message_ = std::move(text);
    emit p_.state.messageChanged();
}

void Filing::clearMessage(const std::string& text) {
    if (message_ != text) return;
    message_.reset();
    emit p_.state.messageChanged();
}

}  // namespace fildor
