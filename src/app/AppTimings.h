#pragma once
// Every duration of the application state in one place, so that tests can shorten them.

#include <chrono>

namespace fildor {

struct AppTimings {
    // Between two size readings of a new scan-folder file, and how many readings at most.
    std::chrono::nanoseconds settlePoll = std::chrono::seconds(1);
    int settleReadings = 30;
    // Where no writer can be seen, a file not whole yet when its readings ran out is looked at this
    // often until it stands still; one that still looks cut short after standing still this long
    // is taken in with a card that says it may be incomplete.
    std::chrono::nanoseconds unfinishedPoll = std::chrono::seconds(3);
    std::chrono::nanoseconds incompleteAfter = std::chrono::seconds(30);
    // Where no writer can be seen, how long a file must stand still (size and change time) before
    // it is moved: long enough for a scanner's pause between pages, since a PDF cut where an
    // update to it begins looks whole.
    std::chrono::nanoseconds quietBeforeMove = std::chrono::seconds(60);
    // How often a scan folder on a network or FUSE file system is listed for the files that
    // another computer writes there (no watch reports them).
    std::chrono::nanoseconds shareListing = std::chrono::seconds(3);
    // How long the scan-folder watcher gathers changes before it reports.
    std::chrono::milliseconds watchLatency{500};
    // A filed item stays in the inbox (as "Abgelegt") this long.
    std::chrono::nanoseconds removalDelay = std::chrono::milliseconds(1200);
    // How long the newest filing can be undone.
    std::chrono::nanoseconds undoWindow = std::chrono::seconds(10);
    // Quiet time after a keystroke before the search runs.
    std::chrono::nanoseconds searchDelay = std::chrono::milliseconds(120);
    // While the database refuses writes: the first wait before the refused writes are tried again,
    // doubled after each refusal up to the longest.
    std::chrono::nanoseconds storeRetry = std::chrono::seconds(2);
    std::chrono::nanoseconds storeRetryLongest = std::chrono::minutes(1);
    // How long the end waits for the jobs that touch files (moves, intake, the scan folder's looks)
    // before it leaves behind the threads caught on a share that stopped answering.
    std::chrono::nanoseconds endWait = std::chrono::seconds(1);
    // The local model's limit for an answer (the OpenAI back end has its own).
    double localAnswerSeconds = 45;
};

}  // namespace fildor
