#pragma once
// What becomes of one path of the scan folder, decided from what the watch knows of it and a fresh
// look at the file. No file-system call and no clock of its own: the look is made on a worker and
// the time is handed in, so that a table walks a file's life look by look.
//
// The stages of a path and how it moves between them:
//
//   (new path) ─► settling ──two equal looks, size > 0, no writer open──► takenIn
//                  │   where no writer can be seen, the file must also end where its format says
//                  │   its readings run out:
//                  ├─► awaitingReport   a writer holds it open, or it stands still empty or is
//                  │                     gone: its close or next change is reported; the report
//                  │                     brings it back to settling
//                  └─► unfinished       no writer can be seen, or the last reading still found it
//                                        changed: looked at again every few seconds, never given
//                                        up; once it stands still it is taken in, and one that
//                                        still looks cut short after the quiet time is taken in
//                                        as maybe incomplete
//   marked     present at start (or left alone by an earlier run): taken in only once another file
//              lies there (another inode or time of birth; where the file system keeps no time of
//              birth, another size too)
//   takenIn    handed to the inbox: another file there (only touched is not another: its bytes
//              are compared) settles anew, or waits behindCard while a card at the path waits.
//              One taken in as maybe incomplete is looked at every few seconds while its card
//              waits (from a share no report comes): once the same file grew or changed, it
//              settles anew for that card, which the whole file then replaces
//   behindCard another file at the path of a card that still waits: settles once the card goes
//   placed     put there by Fildor itself: never taken in
//   notRegular a pipe, socket, device, folder or link: never opened; a regular file there later is
//              a new file

#include <chrono>
#include <optional>

#include "app/ContentDigest.h"
#include "app/FileIdentity.h"
#include "app/FileWriters.h"
#include "core/DocumentEnd.h"

namespace fildor {

enum class ScanStage { settling, awaitingReport, unfinished, marked, takenIn, behindCard, placed, notRegular };

// Why a file followed afresh for a card is not taken in yet: it is cut short (the looks go on),
// it keeps changing or stays cut short (looked at again until it stands still), or it is gone.
enum class ScanNotYet { cutShort, gaveUp, gone };

// What a look reads besides the file's identity and writers.
struct ScanLook {
    // Whether the file ends where its format says a document ends (reads a picture through).
    bool end = false;
    // The digest of its bytes (reads it whole).
    bool content = false;
    bool operator==(const ScanLook&) const = default;
};

// One look at a path, made on a worker.
struct ScanObservation {
    enum class Kind { regular, notRegular, gone };
    Kind kind = Kind::gone;
    // The regular file's identity.
    std::optional<FileIdentity> identity;
    FileWriters writers = FileWriters::unknown;
    // Read when the look asked for it.
    std::optional<DocumentEnd> end;
    std::optional<ContentDigest::Read> content;
};

// Everything the watch knows of one path.
struct ScanRecord {
    ScanStage stage = ScanStage::settling;
    // The file at the latest look; absent before the first and while none is there.
    std::optional<FileIdentity> last;
    // When a look last found the file changed (or first found it), on the watch's clock.
    std::chrono::nanoseconds changedAt{0};
    // Looks in the current round of readings.
    int readings = 0;
    // Followed afresh for a card whose file it replaced (taken in then as the card's successor).
    bool again = false;
    // Some look of this round found the file open for writing.
    bool sawWriter = false;
    // Some look of this round found it standing still, no writer to be seen, and cut short.
    bool cutShort = false;
    // The file taken in or marked; absent where no regular file was.
    std::optional<FileIdentity> kept;
    // What the file taken in held when the intake read it.
    std::optional<ContentDigest> digest;
    // The person discarded its card: left alone, also at later starts, until another file lies there.
    bool discarded = false;
    // Taken in as maybe incomplete: its card may show a fragment, so the file is followed while
    // that card waits, and read again for it once the same file grew or changed.
    bool partial = false;
};

struct ScanTimings {
    std::chrono::nanoseconds settlePoll = std::chrono::seconds(1);
    int settleReadings = 30;
    // Between two looks at a file that no writer can be seen for and that is not whole yet.
    std::chrono::nanoseconds unfinishedPoll = std::chrono::seconds(3);
    // How long such a file must stand still, cut short, before it is taken in as maybe incomplete.
    std::chrono::nanoseconds incompleteAfter = std::chrono::seconds(30);
};

// What the watch does next for the path.
struct ScanStep {
    // Look again after this long (zero: at once), reading what `look` says.
    std::optional<std::chrono::nanoseconds> lookAfter;
    ScanLook look;
    // Hand the file to the inbox; `maybeIncomplete` when it still looks cut short.
    bool takeIn = false;
    bool maybeIncomplete = false;
    // Told to the card whose file this one replaced.
    std::optional<ScanNotYet> tell;
};

struct ScanDecision {
    ScanRecord record;
    ScanStep step;
};

// `cardWaits`: an item at this path still waits in the inbox. `now`: the watch's clock.
ScanDecision decide(ScanRecord record, const ScanObservation& seen, bool cardWaits, std::chrono::nanoseconds now,
                    const ScanTimings& timings);

// A fresh round of readings, as a report of a new path starts it (its first look follows).
ScanRecord settlingRecord(bool again);

}  // namespace fildor
