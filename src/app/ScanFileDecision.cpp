#include "app/ScanFileDecision.h"

namespace fildor {
namespace {

using std::chrono::nanoseconds;

bool regular(const ScanObservation& seen) {
    return seen.kind == ScanObservation::Kind::regular && seen.identity.has_value();
}

// Whether the file now at a settled path is another than the one kept there. Absent when only its
// bytes can tell and the look did not read them.
std::optional<bool> anotherFile(const ScanRecord& record, const ScanObservation& seen) {
    const FileIdentity& now = *seen.identity;
    if (!record.kept) return true;
    const FileIdentity& kept = *record.kept;
    if (record.stage == ScanStage::marked) {
        if (!kept.sameFile(now)) return true;
        // Where the file system keeps no time of birth, a new file may get the freed inode number
        // of the old one at once (FUSE over ext4 does): a size of its own tells it apart.
        return kept.bornNs == 0 && now.bornNs == 0 && kept.size != now.size;
    }
    if (kept.sameContent(now)) return false;
    // Only touched (or its time set by a sync client), for all its identity tells: its bytes decide.
    if (record.digest && kept.onlyTimesMoved(now)) {
        if (!seen.content) return std::nullopt;
        const ContentDigest::Read& read = *seen.content;
        return !(read.digest == *record.digest && kept.sameFile(read.identity) && kept.size == read.identity.size);
    }
    return true;
}

ScanDecision take(ScanRecord record, const ScanObservation& seen, bool maybeIncomplete, const ScanTimings& timings) {
    record.stage = ScanStage::takenIn;
    record.kept = seen.identity;
    record.digest.reset();
    record.discarded = false;
    record.partial = maybeIncomplete;
    ScanStep step;
    step.takeIn = true;
    step.maybeIncomplete = maybeIncomplete;
    // Its rest may still come, and from a share no report of it does.
    if (maybeIncomplete) step.lookAfter = timings.unfinishedPoll;
    return {std::move(record), step};
}

// The first look of a fresh round of readings: the next compares with it.
ScanDecision startSettling(ScanRecord record, bool again, const ScanTimings& timings) {
    record.stage = ScanStage::settling;
    record.readings = 1;
    record.again = again;
    record.sawWriter = false;
    record.cutShort = false;
    record.partial = false;
    ScanStep step;
    step.lookAfter = timings.settlePoll;
    return {std::move(record), step};
}

ScanDecision lookAfter(ScanRecord record, nanoseconds delay, ScanLook look = {}) {
    ScanStep step;
    step.lookAfter = delay;
    step.look = look;
    return {std::move(record), step};
}

ScanDecision stay(ScanRecord record) { return {std::move(record), {}}; }

// A file taken in as maybe incomplete whose card still waits, looked at on its timer or a report:
// the same file grown or changed since is read again for that card.
ScanDecision partialLook(ScanRecord record, const ScanObservation& seen, const ScanTimings& timings) {
    // Gone for now (a writer may be saving it anew): looked at again.
    if (!regular(seen)) return lookAfter(std::move(record), timings.unfinishedPoll);
    const std::optional<bool> another = anotherFile(record, seen);
    if (!another) return lookAfter(std::move(record), nanoseconds(0), ScanLook{false, true});
    if (!*another) {
        record.kept = seen.identity;
        return lookAfter(std::move(record), timings.unfinishedPoll);
    }
    if (record.kept->sameFile(*seen.identity)) return startSettling(std::move(record), true, timings);
    // Another file: left to the card, as any other file at a card's path.
    record.partial = false;
    record.stage = ScanStage::behindCard;
    return stay(std::move(record));
}

// A settled path (marked, taken in, behind a card, not regular) looked at on a report or listing.
ScanDecision settledLook(ScanRecord record, const ScanObservation& seen, bool cardWaits, const ScanTimings& timings) {
    if (record.stage == ScanStage::takenIn && record.partial) {
        if (cardWaits && seen.kind != ScanObservation::Kind::notRegular)
            return partialLook(std::move(record), seen, timings);
        // Its card left (filed or discarded), or no regular file is there any more: no longer followed.
        record.partial = false;
    }
    if (seen.kind == ScanObservation::Kind::notRegular) {
        record.stage = ScanStage::notRegular;
        record.kept.reset();
        return stay(std::move(record));
    }
    if (!regular(seen)) return stay(std::move(record));
    if (record.stage == ScanStage::notRegular) record.kept.reset();
    const std::optional<bool> another = anotherFile(record, seen);
    if (!another) return lookAfter(std::move(record), nanoseconds(0), ScanLook{false, true});
    if (!*another) {
        // Only touched: the file taken in, as it is now.
        if (record.stage == ScanStage::takenIn || record.stage == ScanStage::behindCard) {
            record.kept = seen.identity;
            if (record.stage == ScanStage::behindCard && !cardWaits) record.stage = ScanStage::takenIn;
        }
        return stay(std::move(record));
    }
    // Another file: once the card that waits at its path has gone.
    if (cardWaits) {
        record.stage = ScanStage::behindCard;
        return stay(std::move(record));
    }
    return startSettling(std::move(record), false, timings);
}

ScanDecision settlingLook(ScanRecord record, const ScanObservation& seen, bool changed, const ScanTimings& timings) {
    if (seen.kind == ScanObservation::Kind::notRegular) {
        // Never read, never waited for: a pipe would block a worker for ever.
        record.stage = ScanStage::notRegular;
        record.kept.reset();
        return stay(std::move(record));
    }
    ++record.readings;
    if (seen.writers == FileWriters::open) record.sawWriter = true;
    std::optional<ScanNotYet> tell;
    const bool settled = record.readings >= 2 && regular(seen) && seen.identity->size > 0 && !changed &&
                         seen.writers != FileWriters::open;
    if (settled) {
        if (seen.writers == FileWriters::none) return take(std::move(record), seen, false, timings);
        // No writer can be seen: the file must also end where its format says it ends.
        if (!seen.end) {
            --record.readings;
            return lookAfter(std::move(record), nanoseconds(0), ScanLook{true, false});
        }
        if (*seen.end != DocumentEnd::cutShort) return take(std::move(record), seen, false, timings);
        record.cutShort = true;
        if (record.again) tell = ScanNotYet::cutShort;
    }
    if (record.readings < timings.settleReadings) {
        ScanDecision next = lookAfter(std::move(record), timings.settlePoll);
        next.step.tell = tell;
        return next;
    }
    // The readings ran out.
    const bool again = record.again;
    if (seen.writers == FileWriters::open) {
        // A replacement of an analysed file is waited for however long its writer takes.
        if (again) return startSettling(std::move(record), true, timings);
        // Its close is reported.
        record.stage = ScanStage::awaitingReport;
        return stay(std::move(record));
    }
    // Closed while the readings ran (that report came and went): a fresh round.
    if (record.sawWriter) return startSettling(std::move(record), again, timings);
    ScanStep step;
    if (!regular(seen)) {
        record.stage = ScanStage::awaitingReport;
        if (again) step.tell = ScanNotYet::gone;
        return {std::move(record), step};
    }
    if (seen.writers == FileWriters::unknown || record.cutShort || changed) {
        // Nothing reports what a writer no one can see does next; and the report of a change this
        // very look found came while the readings ran: looked at until it stands still.
        record.stage = ScanStage::unfinished;
        step.lookAfter = timings.unfinishedPoll;
    } else {
        // Standing still but empty, or emptied: its next write is reported.
        record.stage = ScanStage::awaitingReport;
    }
    // Standing still but cut short is said as such: nothing changed since its analysis.
    if (again) step.tell = record.cutShort && !changed ? ScanNotYet::cutShort : ScanNotYet::gaveUp;
    return {std::move(record), step};
}

ScanDecision awaitingLook(ScanRecord record, const ScanObservation& seen, bool changed, bool cardWaits,
                          const ScanTimings& timings) {
    if (seen.kind == ScanObservation::Kind::notRegular) {
        record.stage = ScanStage::notRegular;
        record.kept.reset();
        return stay(std::move(record));
    }
    if (!regular(seen) || seen.writers == FileWriters::open) return stay(std::move(record));
    if (!changed && !record.sawWriter) return stay(std::move(record));
    if (cardWaits && !record.again) {
        record.stage = ScanStage::behindCard;
        return stay(std::move(record));
    }
    return startSettling(std::move(record), record.again, timings);
}

ScanDecision unfinishedLook(ScanRecord record, const ScanObservation& seen, bool changed, bool cardWaits,
                            nanoseconds now, const ScanTimings& timings) {
    if (seen.kind == ScanObservation::Kind::notRegular) {
        record.stage = ScanStage::notRegular;
        record.kept.reset();
        return stay(std::move(record));
    }
    if (!regular(seen)) {
        record.stage = ScanStage::awaitingReport;
        ScanStep step;
        if (record.again) step.tell = ScanNotYet::gone;
        return {std::move(record), step};
    }
    if (changed) {
        if (cardWaits && !record.again) {
            record.stage = ScanStage::behindCard;
            return stay(std::move(record));
        }
        return startSettling(std::move(record), record.again, timings);
    }
    if (seen.identity->size > 0 && seen.writers != FileWriters::open) {
        if (seen.writers == FileWriters::none) return take(std::move(record), seen, false, timings);
        if (!seen.end) return lookAfter(std::move(record), nanoseconds(0), ScanLook{true, false});
        if (*seen.end != DocumentEnd::cutShort) return take(std::move(record), seen, false, timings);
        // Still cut short after standing still this long: the person decides.
        if (now - record.changedAt >= timings.incompleteAfter) return take(std::move(record), seen, true, timings);
    }
    return lookAfter(std::move(record), timings.unfinishedPoll);
}

}  // namespace

ScanRecord settlingRecord(bool again) {
    ScanRecord record;
    record.stage = ScanStage::settling;
    record.again = again;
    return record;
}

ScanDecision decide(ScanRecord record, const ScanObservation& seen, bool cardWaits, nanoseconds now,
                    const ScanTimings& timings) {
    const std::optional<FileIdentity> current = regular(seen) ? seen.identity : std::nullopt;
    const bool changed = !record.last || !current || !record.last->sameContent(*current);
    if (current && changed) record.changedAt = now;
    record.last = current;
    switch (record.stage) {
        case ScanStage::placed: return stay(std::move(record));
        case ScanStage::settling: return settlingLook(std::move(record), seen, changed, timings);
        case ScanStage::awaitingReport: return awaitingLook(std::move(record), seen, changed, cardWaits, timings);
        case ScanStage::unfinished:
            return unfinishedLook(std::move(record), seen, changed, cardWaits, now, timings);
        case ScanStage::marked:
        case ScanStage::takenIn:
        case ScanStage::behindCard:
        case ScanStage::notRegular: return settledLook(std::move(record), seen, cardWaits, timings);
    }
    return stay(std::move(record));
}

}  // namespace fildor
