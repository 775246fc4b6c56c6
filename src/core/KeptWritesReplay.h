#pragma once
// Makes the writes a file of kept writes holds (KeptWritesFile) so that each is made exactly once,
// whenever the program is killed: all in one transaction of the store (Store::Batch), together
// with a mark of how far the file is made (the length and a digest of its text up to there). Only
// after that commit is the file removed, or written anew with what a refusal left, and then the
// mark dropped. A replay that finds a mark fitting the file's beginning goes on after it; a mark
// that fits no longer (the file is gone or written anew) is dropped in the next replay's
// transaction.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/KeptWritesFile.h"
#include "core/Store.h"

namespace fildor {

class KeptWritesReplay {
public:
    // The steps of a replay, for a test to end the program at.
    enum class Step { writeMade, beforeCommit, committed, fileKept, markDropped };

    struct Result {
        std::size_t written = 0;
        // Writes that failed for good (they would fail again): given up.
        std::size_t failed = 0;
        // Lines no write could be read from (a damaged file): given up.
        std::size_t unreadable = 0;
        // Nothing is left: the file was removed.
        bool emptied = false;
        // The writes were made, but the file could be neither removed nor written anew: it stays,
        // and the mark with it, so that the next replay skips what was made.
        bool fileStuck = false;
    };

    KeptWritesReplay(Store& store, KeptWritesFile& file, std::function<void(Step)> reached = {})
        : store_(store), file_(file), reached_(std::move(reached)) {}

    // Makes the file's writes in order up to the first refused one (see Store::lastWriteRefused());
    // when the database refuses the transaction itself, none is made and the file stays. Throws
    // std::system_error when the file cannot be read.
    Result run();

    // FNV-1a, 64 bit, of `text`: the digest of the mark.
    static std::uint64_t digest(std::string_view text);

private:
    void reach(Step step) const {
        if (reached_) reached_(step);
    }

    Store& store_;
    KeptWritesFile& file_;
    std::function<void(Step)> reached_;
};

}  // namespace fildor
