#pragma once
// A note on disk for every move across file systems while it runs. Such a move cannot be one step:
// the copy gets its final name before the source goes, so a process killed in between leaves the
// document in both places, and on a file system without unnamed files a killed copy leaves its
// hidden partial file. `recover()` at the next start finishes what each note left: the partial
// file goes, and a source whose whole copy lies at the target goes too. Nothing is removed unless
// an identical copy remains.

#include <filesystem>
#include <string>

namespace fildor {

class MoveJournal {
public:
    // Notes live as files in `folder`, made when the first note is written.
    explicit MoveJournal(std::filesystem::path folder);

    // One running move's note; removed with `finish`. An empty note (no folder, or the note could
    // not be written) leaves the move as it would be without a journal.
    class Note {
    public:
        bool written() const { return !file_.empty(); }

    private:
        friend class MoveJournal;
        std::filesystem::path file_;
    };

    // Written and synced to disk before the move creates anything at the target. `temporary` is the
    // hidden partial file's name, or empty when the copy has no name until it is whole.
    Note begin(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::filesystem::path& temporary);
    // Names the hidden partial file once it is known.
    void setTemporary(Note& note, const std::filesystem::path& from, const std::filesystem::path& to,
                      const std::filesystem::path& temporary);
    void finish(Note& note);

    // Settles every note left by an earlier run; returns how many moves it completed (sources
    // removed). Runs before anything watches the scan folder.
    int recover();

    const std::filesystem::path& folder() const { return folder_; }

private:
    bool write(const std::filesystem::path& file, const std::string& content);

    std::filesystem::path folder_;
};

}  // namespace fildor
