#pragma once
// Files a confirmed document: moves it (on a worker) into the chosen folder under the first free
// name (only the very file that was analysed, also when it was only touched since, and only once
// no writer holds it open), learns from the decision, indexes it, lists it among the recent
// filings with undo, marks the item filed and takes it out of the inbox a moment later. A file
// that replaced the analysed one is read again as a new scan is, and its card takes the old one's
// place. Where no writer can be seen (a network or FUSE file system, a file of another account),
// only a file that ends where its format says it ends and has stood still for a while is moved;
// one cut short is read again once it is whole. Undo moves the very same file back (device and
// inode compared) and takes it in again.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <QUuid>

#include "app/AppTimings.h"
#include "app/Background.h"
#include "app/DocumentIndexer.h"
#include "app/FileMover.h"
#include "app/InboxItem.h"
#include "app/MainTimers.h"
#include "app/Notifier.h"
#include "app/ScanWatch.h"
#include "app/StoreWrites.h"
#include "core/Clock.h"
#include "core/Store.h"

namespace fildor {

class AppState;
class Inbox;
class Intake;
class RecentFilings;

class Filing {
public:
    // Why nothing was moved: what lies at the item's path is not the file that was analysed.
    static constexpr const char* kReplaced =
        "Die Datei wurde seit der Analyse verändert oder ersetzt und deshalb nicht abgelegt. Sie wird neu eingelesen.";
    static constexpr const char* kNotRegular =
        "An ihrem Ort liegt keine gewöhnliche Datei mehr, deshalb wurde nichts abgelegt.";
    static constexpr const char* kGone = "Die Datei ist nicht mehr an ihrem Ort.";
    // A writer (a scanner, a copy) still holds the very file that was analysed open.
    static constexpr const char* kStillWriting =
        "Die Datei wird gerade noch geschrieben und wurde deshalb nicht abgelegt. Lege sie ab, sobald sie fertig ist.";
    // No writer can be seen, and the file ends before its format says it does.
    static constexpr const char* kIncomplete =
        "Die Datei ist noch nicht vollständig und wurde deshalb nicht abgelegt. Sie wird neu eingelesen, sobald sie "
        "vollständig ist.";
    // The readings of the file that took the analysed one's place ended before it was whole.
    static constexpr const char* kUnfinished =
        "Die Datei ist seit der Analyse verändert und noch nicht fertig, deshalb nicht abgelegt. Ändert sie sich "
        "wieder oder legst du sie erneut ab, wird sie neu eingelesen.";

    // No writer can be seen, and the file kept changing (its times or permissions, its bytes staying
    // the same) for as long as the move waited for it to stand still.
    static constexpr const char* kKeepsChanging =
        "Die Datei ändert sich laufend und wurde deshalb nicht abgelegt. Lege sie erneut ab, sobald sie sich "
        "nicht mehr ändert.";
    // How many quiet times a move waits for a file that keeps changing before it gives up.
    static constexpr int kQuietTimesBeforeGivingUp = 3;

    struct Parts {
        AppState& state;
        Inbox& inbox;
        Intake& intake;
        RecentFilings& recent;
        ScanWatch& scanWatch;
        Background& background;
        DocumentIndexer& indexer;
        StoreWrites& writes;
        FileMover& mover;
        Notifier& notifier;
        MainTimers& timers;
        const Clock& clock;
        const AppTimings& timings;
    };

    explicit Filing(Parts parts) : p_(parts) {}
    ~Filing();

    Filing(const Filing&) = delete;
    Filing& operator=(const Filing&) = delete;

    void file(const QUuid& id, const std::string& name, const std::filesystem::path& folder);
    // The file at `path` that took the place of the one a card was analysed from is not taken in
    // yet: the cards at that path whose filing failed say why.
    void notYet(const std::filesystem::path& path, ScanWatch::NotYet why);
    void undo();
    // Waits for the moves under way (filing and undo) to end, until `deadline` at the latest; their
    // results arrive on the main thread as usual. A move still under way then (caught on a share
    // that stopped answering) is left to the next start, as after a kill (see MoveJournal).
    void finishMoves(RunPool::Deadline deadline);
    const std::optional<std::string>& message() const { return message_; }
    // The panel's message line; also says once that a damaged database was set aside.
    void setMessage(std::string text);
    // Empties the message line when it still says `text`.
    void clearMessage(const std::string& text);

    // The first free place for base[.ext] in `folder`: anything there (a file, a folder, a link)
    // makes a name taken.
    static std::filesystem::path freeName(const std::filesystem::path& folder, const std::string& base,
                                          const std::string& extension);
    // The extension as written in the file's name, without the dot; empty when there is none.
    static std::string extensionOf(const std::filesystem::path& file);

private:
    // Since when the file stood still, as far as seen: its identity (change time included) then.
    struct Still {
        std::optional<FileIdentity> identity;
        std::chrono::system_clock::time_point since;
        // When the person confirmed the filing.
        std::chrono::system_clock::time_point confirmed;
    };
    struct Moved {
        std::optional<std::filesystem::path> target;
        std::optional<FileIdentity> identity;
        std::string error;
        // Another regular file lies at the item's path: it is read as a new scan and takes the
        // item's place.
        bool takeInAgain = false;
        // Not moved yet: no writer can be seen and the file has not stood still long enough. Tried
        // again after this long, from what was seen now.
        std::optional<std::chrono::nanoseconds> retryAfter;
        std::optional<Still> still;
    };

    // Moves the item's file on a worker, unless what lies at its path tells otherwise.
    void move(const InboxItem& copy, const QUuid& id, const std::string& base, const std::filesystem::path& folder,
              Still still);

    void didFile(const InboxItem& copy, const QUuid& id, const std::filesystem::path& target,
                 const std::filesystem::path& folder, std::optional<FileIdentity> identity);

    // Drops the handles of moves that have ended.
    void track(std::shared_ptr<RunPool::Run> move);

    Parts p_;
    std::optional<std::string> message_;
    std::vector<std::shared_ptr<RunPool::Run>> moves_;
    // Removals of filed items, and the next tries of moves that wait for a file to stand still.
    std::unordered_set<MainTimers::Id> timers_;
};

}  // namespace fildor
