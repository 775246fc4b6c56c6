#pragma once
// Moves files without ever replacing one: renameat2 with RENAME_NOREPLACE within a file system;
// across file systems a copy into an unnamed file in the target folder (O_TMPFILE; where the file
// system has none, a hidden, exclusively created file beside the target), synced to disk and
// linked or renamed into place without replacing, before the source goes, and only when the source
// did not change during the copy. Failures throw AppError with a German description; the source
// then stays where it was and no partial copy is left.

#include <filesystem>
#include <string>

#include "app/FileMover.h"
#include "platform/FileSystemOps.h"
#include "platform/MoveJournal.h"

namespace fildor {

class SafeFileMover final : public FileMover {
public:
    static constexpr const char* kErrorDomain = "fildor.move";
    static constexpr const char* kChangedDuringCopy =
        "Die Datei wurde während des Kopierens noch verändert und bleibt deshalb an ihrem Ort.";

    // With a journal, every copy across file systems leaves a note while it runs, so that the
    // next start can finish a move a killed process left half done.
    explicit SafeFileMover(FileSystemOps& ops = FileSystemOps::system(), MoveJournal* journal = nullptr);

    void move(const std::filesystem::path& from, const std::filesystem::path& to) override;

    // The German text for a failed move with this errno value. `sourceMissing` tells a missing
    // source from a missing target folder, which the system reports alike.
    static std::string describe(int error, bool sourceMissing);

private:
    // Throws the AppError for `error`; `source` is the file the caller asked to move.
    [[noreturn]] void fail(int error, const std::filesystem::path& source);
    // Renames without replacing; where the file system cannot, reserves the name with an exclusive
    // create first and renames over that reservation. Across file systems it copies when `mayCopy`.
    void place(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::filesystem::path& source, bool mayCopy);
    void copyAcross(const std::filesystem::path& from, const std::filesystem::path& to);

    FileSystemOps& ops_;
    MoveJournal* journal_;
};

}  // namespace fildor
