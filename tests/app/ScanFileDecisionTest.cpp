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
    EXPECT_EQ(walk.look(withEnd(unseen(10, 1), DocumentEnd::cutShort), 3s), "take maybe");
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
    EXPECT_EQ(still.look(withEnd(unseen(10, 1), DocumentEnd::cutShort), kTimings.incompleteAfter), "take maybe");

    Walk goneMeanwhile{settlingRecord(true)};
    std::string step;
    for (int look = 1; look <= kTimings.settleReadings; ++look) step = goneMeanwhile.look(gone());
    EXPECT_EQ(step, " tell gone");
}

// ---- Random lives ----------------------------------------------------------------------------

// One file's life as the world has it: what a writer does between two moments.
enum class Event { grow, stall, close, replace, touch, truncate, report };

void showValue(Event event, std::ostream& out) {
    static const char* const names[] = {"grow", "stall", "close", "replace", "touch", "truncate", "report"};
    out << names[static_cast<int>(event)];
}

struct World {
    FileWriters writers = FileWriters::none;
    off_t size = 0;
    long long modified = 0;
    ino_t inode = 7;
    int version = 0;
    bool whole = false;
    ScanObservation observe(const ScanLook& look) const {
        ScanObservation seen = file(size, modified, writers == FileWriters::open ? FileWriters::open : writers, inode);
        if (look.end) seen.end = whole ? DocumentEnd::whole : DocumentEnd::cutShort;
        if (look.content) seen.content = ContentDigest::Read{*seen.identity, ContentDigest{{
                                                                                static_cast<unsigned char>(version)}}};
        return seen;
    }
};

RC_GTEST_PROP(ScanFileDecision, RandomLivesKeepWhatMustAlwaysHold, ()) {
    const bool seenWriters = *rc::gen::arbitrary<bool>();
    const FileWriters closedAs = seenWriters ? FileWriters::none : FileWriters::unknown;
    const auto events = *rc::gen::container<std::vector<Event>>(
        rc::gen::element(Event::grow, Event::stall, Event::close, Event::replace, Event::touch, Event::truncate,
                         Event::report));
    World world;
    world.writers = seenWriters ? FileWriters::open : FileWriters::unknown;
    ScanRecord record = settlingRecord(false);
    std::chrono::nanoseconds now{0};
    // When the watch looks next, on its own.
    std::optional<std::chrono::nanoseconds> dueAt = 0s;
    ScanLook what;
    int takenIn = 0;
    std::optional<FileIdentity> lastSeen;
    std::chrono::nanoseconds stillSince{0};

    const auto lookNow = [&] {
        const ScanObservation seen = world.observe(what);
        if (!lastSeen || !lastSeen->sameContent(*seen.identity)) stillSince = now;
        ScanDecision next = decide(record, seen, false, now, kTimings);
        if (next.step.takeIn) {
            ++takenIn;
            if (!next.step.maybeIncomplete) {
                RC_ASSERT(seen.writers != FileWriters::open);
                RC_ASSERT(seen.identity->size > 0);
                // Stood still since the look before.
                RC_ASSERT(lastSeen.has_value() && lastSeen->sameContent(*seen.identity));
                if (seen.writers == FileWriters::unknown) RC_ASSERT(world.whole);
            } else {
                RC_ASSERT(now - stillSince >= kTimings.incompleteAfter);
            }
        }
        lastSeen = seen.identity;
        record = next.record;
        dueAt = next.step.lookAfter ? std::optional(now + *next.step.lookAfter) : std::nullopt;
        what = next.step.look;
    };
    // A report: looked at now, unless a round of readings runs (that round sees it).
    const auto report = [&] {
        if (dueAt && record.stage == ScanStage::settling) return;
        what = {};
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

    for (const Event event : events) {
        bool changed = true;
        switch (event) {
            case Event::grow:
                world.size += 100;
                world.whole = false;
                break;
            case Event::stall: changed = false; break;
            case Event::close:
                world.writers = closedAs;
                world.whole = world.size > 0;
                break;
            case Event::replace:
                world.inode += 1;
                world.version += 1;
                break;
            case Event::touch: break;
            case Event::truncate:
                world.size = 0;
                world.whole = false;
                break;
            case Event::report: changed = false; break;
        }
        if (changed) {
            world.modified += 1;
            world.version += event == Event::touch ? 0 : 1;
        }
        runUntil(now + 700ms);
        // A report comes for what a visible writer does (inotify), and when the test says so.
        if ((changed && seenWriters) || event == Event::report) report();
    }
    // The writer finishes: the rest, closed, whole. Then the file stands still.
    world.size += 100;
    world.modified += 1;
    world.version += 1;
    world.writers = closedAs;
    world.whole = true;
    if (seenWriters) report();
    int before = takenIn;
    runUntil(now + 120s);
    // No path is left undecided once its file stands still.
    RC_ASSERT(record.stage == ScanStage::takenIn);
    const FileIdentity final = *world.observe({}).identity;
    if (takenIn == before && !record.kept->sameContent(final)) {
        // Taken in before the writer wrote on, unseen: the card's move finds another file there and
        // has it followed afresh.
        RC_ASSERT(!seenWriters);
        record = settlingRecord(true);
        dueAt = now;
        what = {};
        runUntil(now + 120s);
        RC_ASSERT(record.stage == ScanStage::takenIn);
    }
    // The whole file is taken in once.
    RC_ASSERT(takenIn - before == 1 || record.kept->sameContent(final));
    RC_ASSERT(record.kept->sameContent(final));
    // Reported again, unchanged: never a second time.
    const int taken = takenIn;
    report();
    runUntil(now + 60s);
    RC_ASSERT(record.stage == ScanStage::takenIn);
    RC_ASSERT(takenIn == taken);
}

}  // namespace
}  // namespace fildor
