// The scan-folder watch's decision, walked look by look: each row is one file's life as the looks
// find it, with the steps the watch must take. Beside the table, random lives (RapidCheck) check
// what must always hold.

#include "app/ScanFileDecision.h"

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <string>
#include <vector>

namespace fildor {
void showValue(ScanStage stage, std::ostream& out) {
    static const char* const names[] = {"settling", "awaitingReport", "unfinished", "marked",
                                        "takenIn",  "behindCard",     "placed",     "notRegular"};
    out << names[static_cast<int>(stage)];
}

namespace {

using namespace std::chrono_literals;
using Kind = ScanObservation::Kind;

constexpr ScanTimings kTimings{};

// A regular file as a look finds it.
ScanObservation file(off_t size, long long modified, FileWriters writers = FileWriters::none, ino_t inode = 7,
                     long long born = 1) {
    ScanObservation seen;
    seen.kind = Kind::regular;
    seen.identity = FileIdentity{1, inode, size, modified, modified, born};
    seen.writers = writers;
    return seen;
}
ScanObservation unseen(off_t size, long long modified, ino_t inode = 7, long long born = 1) {
    return file(size, modified, FileWriters::unknown, inode, born);
}
ScanObservation withEnd(ScanObservation seen, DocumentEnd end) {
    seen.end = end;
    return seen;
}
ScanObservation gone() { return {}; }
ScanObservation pipe() {
    ScanObservation seen;
    seen.kind = Kind::notRegular;
    return seen;
}

// What a step said, in a few letters: "look 1s", "look 0s end", "take", "take maybe", "-".
std::string said(const ScanStep& step) {
    std::string text;
    if (step.takeIn) text += step.maybeIncomplete ? "take maybe" : "take";
    if (step.lookAfter) {
        if (!text.empty()) text += ", ";
        text += "look " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*step.lookAfter).count()) +
                "s";
        if (step.look.end) text += " end";
        if (step.look.content) text += " content";
    }
    if (step.tell) text += step.tell == ScanNotYet::cutShort ? " tell cutShort"
                           : step.tell == ScanNotYet::gone  ? " tell gone"
                                                            : " tell gaveUp";
    return text.empty() ? "-" : text;
}

struct Walk {
    ScanRecord record;
    std::chrono::nanoseconds now{0};
    bool cardWaits = false;
    // Looks at the file after `later`, and says what the watch does.
    std::string look(const ScanObservation& seen, std::chrono::nanoseconds later = 1s) {
        now += later;
        ScanDecision next = decide(record, seen, cardWaits, now, kTimings);
        record = next.record;
        return said(next.step);
    }
};

Walk fresh() { return Walk{settlingRecord(false)}; }
Walk marked(const ScanObservation& present) {
    Walk walk;
    walk.record.stage = ScanStage::marked;
    walk.record.kept = present.identity;
    walk.record.last = present.identity;
    return walk;
}

// A local scanner that closes its file: two equal looks a second apart.
TEST(ScanFileDecision, AClosedFileThatStandsStillIsTakenInAtTheSecondLook) {
    Walk walk = fresh();
    EXPECT_EQ(walk.look(file(100, 1)), "look 1s");
    EXPECT_EQ(walk.look(file(100, 1)), "take");
    EXPECT_EQ(walk.record.stage, ScanStage::takenIn);
    // Reported again as it is: nothing.
    EXPECT_EQ(walk.look(file(100, 1)), "-");
}

TEST(ScanFileDecision, WhatIsNotWholeOrStillWrittenIsNotTakenIn) {
    struct Row {
        const char* what;
        std::vector<ScanObservation> looks;
        std::vector<std::string> steps;
    };
    const std::vector<Row> rows{
        {"empty", {file(0, 1), file(0, 1)}, {"look 1s", "look 1s"}},
        {"grows", {file(10, 1), file(20, 2), file(20, 2)}, {"look 1s", "look 1s", "take"}},
        {"a writer holds it open", {file(10, 1, FileWriters::open), file(10, 1, FileWriters::open),
                                    file(10, 1)}, {"look 1s", "look 1s", "take"}},
        {"touched between looks", {file(10, 1), file(10, 2), file(10, 2)}, {"look 1s", "look 1s", "take"}},
        {"a pipe", {pipe()}, {"-"}},
        // No writer can be seen: the end is read, and a file cut short waits for its rest.
        {"unseen writer, whole", {unseen(10, 1), unseen(10, 1), withEnd(unseen(10, 1), DocumentEnd::whole)},
         {"look 1s", "look 0s end", "take"}},
        {"unseen writer, of a format that cannot tell",
         {unseen(10, 1), unseen(10, 1), withEnd(unseen(10, 1), DocumentEnd::unknownFormat)},
         {"look 1s", "look 0s end", "take"}},
        {"unseen writer, cut short, then the rest",
         {unseen(10, 1), unseen(10, 1), withEnd(unseen(10, 1), DocumentEnd::cutShort), unseen(30, 2), unseen(30, 2),
          withEnd(unseen(30, 2), DocumentEnd::whole)},
         {"look 1s", "look 0s end", "look 1s", "look 1s", "look 0s end", "take"}},
    };
    for (const Row& row : rows) {
        Walk walk = fresh();
        std::vector<std::string> steps;
        for (const ScanObservation& seen : row.looks) steps.push_back(walk.look(seen));
        EXPECT_EQ(steps, row.steps) << row.what;
    }
}

// Looks until the readings run out, the file growing by a byte a look; the step of the last one.
std::string growPastTheReadings(Walk& walk, FileWriters writers) {
    std::string last;
    for (int look = 1; look <= kTimings.settleReadings; ++look) last = walk.look(file(look, look, writers));
    return last;
}

// A writer that takes longer than the readings: never given up where no report will come.
TEST(ScanFileDecision, AFileThatGrowsPastItsReadingsIsTakenInOnceItStandsStill) {
    // No writer can be seen (a share, another account): looked at every few seconds, however long.
    Walk unseenWriter = fresh();
    EXPECT_EQ(growPastTheReadings(unseenWriter, FileWriters::unknown), "look 3s");
    EXPECT_EQ(unseenWriter.record.stage, ScanStage::unfinished);
    for (int look = 31; look <= 45; ++look) EXPECT_EQ(unseenWriter.look(unseen(look, look), 3s), "look 1s");
    EXPECT_EQ(unseenWriter.look(unseen(45, 45)), "look 0s end");
    EXPECT_EQ(unseenWriter.look(withEnd(unseen(45, 45), DocumentEnd::whole), 0s), "take");

    // A writer that closes after each part: the report of the part the last reading found came
    // while the readings ran, so it is looked at until it stands still.
    Walk closing = fresh();
    EXPECT_EQ(growPastTheReadings(closing, FileWriters::none), "look 3s");
    EXPECT_EQ(closing.look(file(31, 31), 3s), "look 1s");
    EXPECT_EQ(closing.look(file(31, 31)), "take");

    // Empty all along: its first write is reported.
    Walk empty = fresh();
    for (int look = 1; look <= kTimings.settleReadings; ++look) empty.look(file(0, 1));
    EXPECT_EQ(empty.record.stage, ScanStage::awaitingReport);
    EXPECT_EQ(empty.look(file(0, 1)), "-") << "reported unchanged";
    EXPECT_EQ(empty.look(file(31, 31)), "look 1s");
    EXPECT_EQ(empty.look(file(31, 31)), "take");

    // Empty all along where no writer can be seen: no report of its first write may come (a share),
    // so it is looked at every few seconds.
    Walk emptyUnseen = fresh();
    std::string last;
    for (int look = 1; look <= kTimings.settleReadings; ++look) last = emptyUnseen.look(unseen(0, 1));
    EXPECT_EQ(last, "look 3s");
    EXPECT_EQ(emptyUnseen.record.stage, ScanStage::unfinished);
    EXPECT_EQ(emptyUnseen.look(unseen(0, 1), 3s), "look 3s");
    EXPECT_EQ(emptyUnseen.look(unseen(31, 31), 3s), "look 1s");
    EXPECT_EQ(emptyUnseen.look(unseen(31, 31)), "look 0s end");
    EXPECT_EQ(emptyUnseen.look(withEnd(unseen(31, 31), DocumentEnd::whole), 0s), "take");

    // Held open past the readings: its close is reported.
    Walk held = fresh();
    EXPECT_EQ(growPastTheReadings(held, FileWriters::open), "-");
    EXPECT_EQ(held.look(file(30, 30, FileWriters::open)), "-");
    EXPECT_EQ(held.look(file(30, 30)), "look 1s");
    EXPECT_EQ(held.look(file(30, 30)), "take");
}

// A file that stands still but still looks cut short (a PDF without "%%EOF", a JPEG without its
// end marker) is not left unseen: after the quiet time it is taken in as maybe incomplete.
TEST(ScanFileDecision, AFileThatStaysCutShortIsTakenInAsMaybeIncompleteAfterTheQuietTime) {
    Walk walk = fresh();
    walk.look(unseen(10, 1));
    std::string step;
    for (int look = 2; look <= kTimings.settleReadings; ++look) {
        step = walk.look(unseen(10, 1));
        if (step == "look 0s end") step = walk.look(withEnd(unseen(10, 1), DocumentEnd::cutShort), 0s);
        ASSERT_EQ(step.find("take"), std::string::npos) << "look " << look;
    }
    EXPECT_EQ(walk.record.stage, ScanStage::unfinished);
    EXPECT_EQ(step, "look 3s");
    // Its rest may still come: looked at on.
    EXPECT_EQ(walk.look(withEnd(unseen(10, 1), DocumentEnd::cutShort), 3s), "take maybe, look 3s");
}

// A card of what may be a part follows its file while it waits: once the same file grew and stands
// still whole, it is read again for that card, with no report and no Return.
TEST(ScanFileDecision, AFileTakenInAsMaybeIncompleteIsReadAgainForItsCardOnceItGrew) {
    // Taken in as maybe incomplete after standing still cut short for the quiet time.
    const auto takenInAsPart = [] {
        Walk walk = fresh();
        const ScanObservation part = withEnd(unseen(10, 1), DocumentEnd::cutShort);
        walk.look(part);
        while (walk.record.stage == ScanStage::settling) walk.look(part);
        EXPECT_EQ(walk.record.stage, ScanStage::unfinished);
        EXPECT_EQ(walk.look(part, kTimings.incompleteAfter), "take maybe, look 3s");
        walk.cardWaits = true;
        return walk;
    };
    Walk walk = takenInAsPart();
    EXPECT_EQ(walk.look(unseen(10, 1), 3s), "look 3s") << "standing still: looked at on";
    EXPECT_EQ(walk.look(gone(), 3s), "look 3s") << "gone for a moment: looked at on";
    EXPECT_EQ(walk.look(unseen(30, 2), 3s), "look 1s") << "grown: read again";
    EXPECT_EQ(walk.record.stage, ScanStage::settling);
    EXPECT_TRUE(walk.record.again) << "for the card that waits";
    EXPECT_EQ(walk.look(unseen(30, 2)), "look 0s end");
    EXPECT_EQ(walk.look(withEnd(unseen(30, 2), DocumentEnd::whole), 0s), "take");
    EXPECT_EQ(walk.look(unseen(30, 2), 3s), "-") << "whole: no longer looked at";

    struct Row {
        const char* what;
        bool cardWaits;
        ScanObservation now;
        std::string step;
        ScanStage stage;
    };
    const std::vector<Row> rows{
        {"the card left", false, unseen(10, 1), "-", ScanStage::takenIn},
        {"the card left, then it grew", false, unseen(30, 2), "look 1s", ScanStage::settling},
        {"another file in its place", true, unseen(30, 2, 8), "-", ScanStage::behindCard},
        {"a pipe in its place", true, pipe(), "-", ScanStage::notRegular},
    };
    for (const Row& row : rows) {
        Walk part = takenInAsPart();
        part.cardWaits = row.cardWaits;
        EXPECT_EQ(part.look(row.now, 3s), row.step) << row.what;
        EXPECT_EQ(part.record.stage, row.stage) << row.what;
        EXPECT_FALSE(part.record.again) << row.what << ": not followed for the card";
    }
}

TEST(ScanFileDecision, AFilePresentAtStartIsTakenInOnlyWhenAnotherFileLiesThere) {
    struct Row {
        const char* what;
        ScanObservation present;
        ScanObservation now;
        std::string step;
    };
    const std::vector<Row> rows{
        {"changed in place", file(10, 1), file(20, 2), "-"},
        {"saved anew, another inode", file(10, 1), file(10, 2, FileWriters::none, 8), "look 1s"},
        {"saved anew under the old inode, born later", file(10, 1), file(10, 2, FileWriters::none, 7, 2), "look 1s"},
        // FUSE gives no time of birth and may hand the freed inode number on at once.
        {"no time of birth, the old inode, another size", file(10, 1, FileWriters::none, 7, 0),
         file(20, 2, FileWriters::none, 7, 0), "look 1s"},
        {"no time of birth, the old inode, touched", file(10, 1, FileWriters::none, 7, 0),
         file(10, 2, FileWriters::none, 7, 0), "-"},
        {"gone", file(10, 1), gone(), "-"},
    };
    for (const Row& row : rows) {
        Walk walk = marked(row.present);
        EXPECT_EQ(walk.look(row.now), row.step) << row.what;
    }
}

TEST(ScanFileDecision, AFileTakenInIsTakenInAgainOnlyWhenItsBytesAreOthers) {
    Walk walk = fresh();
    walk.look(file(10, 1));
    ASSERT_EQ(walk.look(file(10, 1)), "take");
    walk.record.digest = ContentDigest{{1}};
    // Touched: its bytes are read and compared.
    EXPECT_EQ(walk.look(file(10, 5)), "look 0s content");
    ScanObservation same = file(10, 5);
    same.content = ContentDigest::Read{*same.identity, ContentDigest{{1}}};
    EXPECT_EQ(walk.look(same, 0s), "-");
    EXPECT_EQ(walk.record.kept->modifiedNs, 5) << "kept as it is now";
    // Rewritten in place with other bytes: another file, left to its card while that waits.
    ScanObservation other = file(10, 9);
    other.content = ContentDigest::Read{*other.identity, ContentDigest{{2}}};
    walk.cardWaits = true;
    EXPECT_EQ(walk.look(other, 0s), "-");
    EXPECT_EQ(walk.record.stage, ScanStage::behindCard);
    walk.cardWaits = false;
    EXPECT_EQ(walk.look(other), "look 1s");
    EXPECT_EQ(walk.look(other), "take");
}

TEST(ScanFileDecision, WhatFildorPlacedAndWhatIsNoRegularFileAreNeverTakenIn) {
    Walk placed;
    placed.record.stage = ScanStage::placed;
    EXPECT_EQ(placed.look(file(10, 1)), "-");
    EXPECT_EQ(placed.look(file(10, 1)), "-");

    Walk walk = fresh();
    EXPECT_EQ(walk.look(pipe()), "-");
    EXPECT_EQ(walk.look(pipe()), "-");
    // A regular file there later is a new file.
    EXPECT_EQ(walk.look(file(10, 1)), "look 1s");
    EXPECT_EQ(walk.look(file(10, 1)), "take");
}

// A file that replaced an analysed one is followed for its card, which is told why it waits.
TEST(ScanFileDecision, AReplacementIsFollowedForItsCardAndTheCardIsToldWhyItWaits) {
    Walk cut{settlingRecord(true)};
    cut.look(unseen(10, 1));
    EXPECT_EQ(cut.look(unseen(10, 1)), "look 0s end");
    EXPECT_EQ(cut.look(withEnd(unseen(10, 1), DocumentEnd::cutShort), 0s), "look 1s tell cutShort");

    // Held open past the readings: a fresh round, for as long as its writer takes.
    Walk held{settlingRecord(true)};
    EXPECT_EQ(growPastTheReadings(held, FileWriters::open), "look 1s");
    EXPECT_EQ(held.record.stage, ScanStage::settling);

    // Standing still, cut short, to the end of its readings: told it is cut short (nothing changed
    // since its analysis), never that it changed, and taken in as maybe incomplete after the quiet time.
    Walk still{settlingRecord(true)};
    std::string last;
    for (int look = 1; look <= kTimings.settleReadings; ++look)
        last = still.look(withEnd(unseen(10, 1), DocumentEnd::cutShort));
    EXPECT_EQ(last, "look 3s tell cutShort");
    EXPECT_EQ(still.look(withEnd(unseen(10, 1), DocumentEnd::cutShort), kTimings.incompleteAfter),
              "take maybe, look 3s");

    Walk goneMeanwhile{settlingRecord(true)};
    std::string step;
    for (int look = 1; look <= kTimings.settleReadings; ++look) step = goneMeanwhile.look(gone());
    EXPECT_EQ(step, " tell gone");
}

// ---- Random lives ----------------------------------------------------------------------------

// Where the file lies: whether its writers can be seen, and what is reported.
enum class Place {
    // A local folder of the person's own: a lease sees writers, every change is reported.
    local,
    // Written by another account: no writer can be seen, every change is reported.
    otherAccount,
    // On a share: no writer can be seen, and only the listing says anything: a name that is new or
    // back, or that holds another inode number than at the listing before.
    share,
};
// What the watch knows of the path when the life begins.
enum class Start { fresh, freshBesideACard, followedForACard, marked, placed };

// What happens at the path between two moments.
enum class Event {
    grow,        // a writer adds a part (creating the file where none is) and holds the file open
    stall,       // nothing for a moment
    close,       // the writer adds the document's end and closes the file
    giveUp,      // the writer closes the file without its end
    reopen,      // a writer opens the file for writing again
    replace,     // another file, written whole elsewhere, renamed over it
    touch,       // its modification time alone moves
    truncate,    // emptied in place
    remove,      // deleted
    pipe,        // a pipe made in its place
    report,      // a report that tells nothing new
    cardLeaves,  // the card at the path is discarded
    standStill,  // nothing for longer than the quiet time
};

void showValue(Place place, std::ostream& out) {
    static const char* const names[] = {"local", "otherAccount", "share"};
    out << names[static_cast<int>(place)];
}
void showValue(Start start, std::ostream& out) {
    static const char* const names[] = {"fresh", "freshBesideACard", "followedForACard", "marked", "placed"};
    out << names[static_cast<int>(start)];
}
void showValue(Event event, std::ostream& out) {
    static const char* const names[] = {"grow",   "stall", "close",  "giveUp", "reopen",     "replace",   "touch",
                                        "truncate", "remove", "pipe", "report", "cardLeaves", "standStill"};
    out << names[static_cast<int>(event)];
}

ContentDigest digestOf(int version) {
    return ContentDigest{{static_cast<unsigned char>(version & 0xff), static_cast<unsigned char>(version >> 8)}};
}

// The path as the world has it.
struct World {
    Place place = Place::local;
    Kind kind = Kind::regular;
    bool open = false;
    off_t size = 0;
    long long modified = 0;
    ino_t inode = 7;
    // Counts the byte contents the path held: each write makes a new one.
    int version = 0;
    // Its bytes end where its format says a document ends.
    bool whole = false;

    FileWriters writers() const {
        if (place != Place::local) return FileWriters::unknown;
        return open ? FileWriters::open : FileWriters::none;
    }
    FileIdentity identity() const { return FileIdentity{1, inode, size, modified, modified, 1}; }
    ScanObservation observe(const ScanLook& look) const {
        if (kind == Kind::gone) return gone();
        if (kind == Kind::notRegular) return pipe();
        ScanObservation seen = file(size, modified, writers(), inode);
        if (look.end) seen.end = whole ? DocumentEnd::whole : DocumentEnd::cutShort;
        if (look.content) seen.content = ContentDigest::Read{*seen.identity, digestOf(version)};
        return seen;
    }
    void write() {
        modified += 1;
        version += 1;
    }
    // A new file at the path, empty, its writer holding it.
    void create() {
        kind = Kind::regular;
        inode += 1;
        size = 0;
        whole = false;
        open = true;
        write();
    }
    // Applies `event`; whether a watch on the folder reports it.
    bool apply(Event event) {
        const bool regular = kind == Kind::regular;
        switch (event) {
            case Event::grow:
                if (!regular) create();
                open = true;
                size += 100;
                whole = false;
                write();
                return true;
            case Event::close:
                if (!regular || !open) return false;
                open = false;
                size += 100;
                whole = true;
                write();
                return true;
            case Event::giveUp:
                if (!regular || !open) return false;
                open = false;
                return true;
            case Event::reopen:
                open = regular;
                return false;
            case Event::replace:
                create();
                size = 300;
                whole = true;
                open = false;
                return true;
            case Event::touch:
                if (regular) modified += 1;
                return regular;
            case Event::truncate:
                if (!regular) return false;
                size = 0;
                whole = false;
                write();
                return true;
            case Event::remove:
                kind = Kind::gone;
                open = false;
                return regular;
            case Event::pipe:
                kind = Kind::notRegular;
                open = false;
                return true;
            case Event::stall:
            case Event::report:
            case Event::cardLeaves:
            case Event::standStill: return false;
        }
        return false;
    }
};

// One life of one path, with what must hold at every look and once the file stands still whole:
// nothing is taken in that is not whole, still and closed (or maybe incomplete after the quiet
// time), a file is taken in once, a pipe, a placed file and a file present at start never are, a
// card followed afresh always knows why its file is not taken in yet, no path waits for a report
// that may never come, and a file that ends whole and still is taken in (by itself, also where a
// card of a part of it waits), or waits for a card whose Return then has it read.
void live(Place place, Start start, std::chrono::nanoseconds pace, bool intakeReads, const std::vector<Event>& events) {
    World world;
    world.place = place;
    ScanRecord record = settlingRecord(false);
    // When the watch looks next, on its own, and what that look reads.
    std::optional<std::chrono::nanoseconds> dueAt = 0s;
    ScanLook what;
    bool cardWaits = false;
    // The file present at start, never to be taken in itself.
    std::optional<ino_t> markedInode;
    switch (start) {
        case Start::fresh:
        case Start::freshBesideACard:
            // A writer has just made the file.
            world.open = true;
            cardWaits = start == Start::freshBesideACard;
            break;
        case Start::followedForACard:
            // An item was analysed from the file; its writer went on since.
            record = settlingRecord(true);
            record.kept = world.identity();
            world.open = true;
            world.size = 200;
            world.write();
            cardWaits = true;
            break;
        case Start::marked:
        case Start::placed:
            world.size = 100;
            world.whole = true;
            record.stage = start == Start::marked ? ScanStage::marked : ScanStage::placed;
            record.kept = world.identity();
            record.last = world.identity();
            if (start == Start::marked) markedInode = world.inode;
            dueAt.reset();
            break;
    }
    // What the share's listing gave the last time.
    std::optional<ino_t> listedInode = world.inode;

    std::chrono::nanoseconds now{0};
    int takes = 0;
    // The file last taken in (for a card followed afresh: the file its item was analysed from).
    std::optional<FileIdentity> lastTaken = start == Start::followedForACard ? record.kept : std::nullopt;
    int lastTakenVersion = 0;
    bool lastTakeMaybe = false;
    // The intake told the digest of the file last taken in.
    bool digestKnown = false;
    std::optional<FileIdentity> lastSeen;
    std::chrono::nanoseconds stillSince{0};

    const auto lookNow = [&] {
        const ScanObservation seen = world.observe(what);
        const bool regular = seen.kind == Kind::regular;
        if (regular && (!lastSeen || !lastSeen->sameContent(*seen.identity))) stillSince = now;
        const ScanRecord before = record;
        ScanDecision next = decide(record, seen, cardWaits, now, kTimings);
        const ScanStep& step = next.step;
        const ScanStage stage = next.record.stage;
        if (step.takeIn) {
            RC_ASSERT(regular);
            RC_ASSERT(before.stage != ScanStage::placed);
            RC_ASSERT(!markedInode || seen.identity->inode != *markedInode);
            RC_ASSERT(seen.writers != FileWriters::open);
            if (!step.maybeIncomplete) {
                RC_ASSERT(seen.identity->size > 0);
                // Stood still since the look before.
                RC_ASSERT(lastSeen.has_value() && lastSeen->sameContent(*seen.identity));
                if (seen.writers == FileWriters::unknown) RC_ASSERT(world.whole);
            } else {
                RC_ASSERT(now - stillSince >= kTimings.incompleteAfter);
            }
            // Taken in once: never the file taken in as it was, nor one only touched since once its
            // bytes are known. (Followed afresh for a card, the inbox tells the card it has.)
            if (!before.again && lastTaken) {
                RC_ASSERT(!lastTaken->sameContent(*seen.identity));
                if (digestKnown) RC_ASSERT(!(lastTaken->sameFile(*seen.identity) && world.version == lastTakenVersion));
            }
            ++takes;
            lastTaken = seen.identity;
            lastTakenVersion = world.version;
            lastTakeMaybe = step.maybeIncomplete;
            cardWaits = true;
            // The intake reads the file at once; its digest reaches the watch while the file is
            // still the one taken in.
            digestKnown = intakeReads;
            if (intakeReads) next.record.digest = digestOf(world.version);
        }
        if (step.tell) {
            // Only a card followed afresh is told anything, and only what is so.
            RC_ASSERT(before.again);
            if (*step.tell == ScanNotYet::gone) RC_ASSERT(world.kind == Kind::gone);
            if (*step.tell == ScanNotYet::cutShort) RC_ASSERT(regular && !world.whole);
        }
        // A card followed afresh is told why, whenever its file's readings end without taking it in.
        if (before.again && !step.takeIn && stage != before.stage &&
            (stage == ScanStage::awaitingReport || stage == ScanStage::unfinished)) {
            RC_ASSERT(step.tell.has_value());
            if (world.kind == Kind::gone) RC_ASSERT(step.tell == ScanNotYet::gone);
        }
        // Nothing left undecided: a path being read has its next look, and only a writer that can be
        // seen, or a name that is gone, is left to a report.
        if (stage == ScanStage::settling || stage == ScanStage::unfinished) RC_ASSERT(step.lookAfter.has_value());
        if (stage == ScanStage::awaitingReport) RC_ASSERT(!regular || seen.writers != FileWriters::unknown);
        lastSeen = regular ? seen.identity : std::nullopt;
        record = next.record;
        dueAt = step.lookAfter ? std::optional(now + *step.lookAfter) : std::nullopt;
        what = step.look;
    };
    // A report: looked at now, unless a round of readings runs (that round sees it).
    const auto report = [&] {
        if (dueAt && record.stage == ScanStage::settling) return;
        lookNow();
    };
    // Runs the watch's own looks up to `until`.
    const auto runUntil = [&](std::chrono::nanoseconds until) {
        while (dueAt && *dueAt <= until) {
            now = *dueAt;
            lookNow();
        }
        now = until;
    };
    // Reports what the folder's watch or the share's listing tells of a change.
    const auto tell = [&](bool reported) {
        if (place != Place::share) {
            if (reported) report();
            return;
        }
        const std::optional<ino_t> listed =
            world.kind == Kind::regular ? std::optional<ino_t>(world.inode) : std::nullopt;
        const bool newOrBack = listed && listed != listedInode;
        listedInode = listed;
        if (newOrBack) report();
    };

    for (const Event event : events) {
        const bool reported = world.apply(event);
        runUntil(now + (event == Event::standStill ? kTimings.incompleteAfter + 1s : pace));
        if (event == Event::cardLeaves && cardWaits) {
            cardWaits = false;
            lastTakeMaybe = false;
            if (record.stage == ScanStage::takenIn) record.discarded = true;
            // An item left the inbox: another file reported there meanwhile is followed now.
            if (record.stage == ScanStage::behindCard) report();
        }
        tell(reported);
        if (event == Event::report) report();
    }

    // The writer finishes: the rest, closed, whole. Then the file stands still.
    if (world.kind != Kind::regular) world.create();
    world.open = true;
    world.apply(Event::close);
    tell(true);
    runUntil(now + 120s);
    RC_ASSERT(record.stage != ScanStage::settling);
    RC_ASSERT(record.stage != ScanStage::unfinished);
    RC_ASSERT(record.stage != ScanStage::awaitingReport);
    const FileIdentity final = world.identity();
    const bool takenWhole = lastTaken && lastTaken->sameContent(final) && record.stage == ScanStage::takenIn;
    if (!takenWhole) {
        // A card of a part of this very file does not wait for a Return: the whole is read for it.
        const bool partOfItWaits = cardWaits && lastTakeMaybe && lastTaken && lastTaken->sameFile(final);
        RC_ASSERT(!partOfItWaits);
        const bool leftAlone = start == Start::placed || (markedInode && world.inode == *markedInode);
        // On a share, a discarded file written on in place is not looked at again in this run.
        const bool discardedOnAShare =
            record.discarded && place == Place::share && lastTaken && lastTaken->sameFile(final);
        RC_ASSERT(leftAlone || cardWaits || discardedOnAShare);
        if (cardWaits) {
            // Its Return finds another file there and has it followed afresh.
            const ScanRecord waited = record;
            record = settlingRecord(true);
            record.kept = waited.kept;
            record.digest = waited.digest;
            dueAt = now;
            what = {};
            runUntil(now + 120s);
            RC_ASSERT(record.stage == ScanStage::takenIn);
            RC_ASSERT(lastTaken && lastTaken->sameContent(final));
        }
    }
    // Reported again, unchanged: never a second time (a discarded file written on is taken in once).
    const bool wasTakenWhole = lastTaken && lastTaken->sameContent(final);
    const int taken = takes;
    report();
    runUntil(now + 60s);
    RC_ASSERT(takes <= taken + (wasTakenWhole ? 0 : 1));
}

// Each random life is lived at each place, from each start, at each pace (a fast writer, a slow one,
// a share that stalls), with the digest of each file taken in known or not: the rare ones (a card
// followed afresh on a share, a file gone while it is looked at every few seconds) come up in every run.
RC_GTEST_PROP(ScanFileDecision, RandomLivesKeepWhatMustAlwaysHold, ()) {
    const auto events = *rc::gen::container<std::vector<Event>>(rc::gen::weightedElement<Event>({
        {6, Event::grow},
        {4, Event::stall},
        {3, Event::close},
        {1, Event::giveUp},
        {1, Event::reopen},
        {1, Event::replace},
        {3, Event::touch},
        {1, Event::truncate},
        {2, Event::remove},
        {1, Event::pipe},
        {2, Event::report},
        {3, Event::cardLeaves},
        {2, Event::standStill},
    }));
    for (const Place place : {Place::local, Place::otherAccount, Place::share})
        for (const Start start : {Start::fresh, Start::freshBesideACard, Start::followedForACard, Start::marked,
                                  Start::placed})
            for (const std::chrono::nanoseconds pace :
                 std::initializer_list<std::chrono::nanoseconds>{300ms, 700ms, 3s, 10s})
                for (const bool intakeReads : {true, false}) {
                    try {
                        live(place, start, pace, intakeReads, events);
                    } catch (...) {
                        RC_LOG() << rc::toString(place) << ", " << rc::toString(start) << ", an event every "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(pace).count() << " ms"
                                 << (intakeReads ? ", digests known" : ", no digest known") << std::endl;
                        throw;
                    }
                }
}

}  // namespace
}  // namespace fildor
