#include "platform/SafeFileMover.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/AppError.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;

// The file system or kernel cannot rename without replacing (vfat, some network file systems).
bool cannotRenameWithoutReplacing(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// A hidden, unpredictable name beside the target: the scan-folder watch and the folder index pass
// over hidden files, and a short name never exceeds the file system's limit.
fs::path temporaryNameBeside(const fs::path& target) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string name = ".fildor-move-";
    for (int i = 0; i < 12; ++i) name += kHex[random() % 16];
    return target.parent_path() / (name + ".part");
}

// Closes a descriptor and removes a file of ours unless released: a failed copy leaves nothing.
class Cleanup {
public:
    explicit Cleanup(FileSystemOps& ops) : ops_(ops) {}
    ~Cleanup() {
        if (fd_ >= 0) ops_.close(fd_);
        if (!path_.empty()) ops_.unlink(path_.c_str());
    }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

    void ownDescriptor(int fd) { fd_ = fd; }
    int releaseDescriptor() { return std::exchange(fd_, -1); }
    void ownFile(const fs::path& path) { path_ = path; }
    void releaseFile() { path_.clear(); }

private:
    FileSystemOps& ops_;
    int fd_ = -1;
    fs::path path_;
};

}  // namespace

SafeFileMover::SafeFileMover(FileSystemOps& ops, MoveJournal* journal) : ops_(ops), journal_(journal) {}

void SafeFileMover::move(const fs::path& from, const fs::path& to) {
    place(from, to, from, true);
}

void SafeFileMover::place(const fs::path& from, const fs::path& to, const fs::path& source, bool mayCopy) {
    if (ops_.renameNoReplace(from.c_str(), to.c_str()) == 0) return;
    int error = errno;
    if (error == EXDEV && mayCopy) {
        copyAcross(from, to);
        return;
    }
    if (!cannotRenameWithoutReplacing(error)) fail(error, source);
    // The exclusive create claims the name; the rename then replaces only our own empty file.
    const int reserved = ops_.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (reserved < 0) fail(errno, source);
    ops_.close(reserved);
    if (ops_.rename(from.c_str(), to.c_str()) == 0) return;
    error = errno;
    ops_.unlink(to.c_str());
    if (error == EXDEV && mayCopy) {
        copyAcross(from, to);
        return;
    }
    fail(error, source);
}

void SafeFileMover::copyAcross(const fs::path& from, const fs::path& to) {
    Cleanup source(ops_);
    const int in = ops_.open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (in < 0) fail(errno == ELOOP ? ENOTSUP : errno, from);
    source.ownDescriptor(in);
    struct stat info {};
    if (ops_.fstat(in, &info) != 0) fail(errno, from);
    if (!S_ISREG(info.st_mode)) fail(ENOTSUP, from);

    // The note goes last, after the cleanup of a failed copy: a move that failed leaves none.
    MoveJournal::Note note;
    struct FinishNote {
        MoveJournal* journal;
        MoveJournal::Note& note;
        ~FinishNote() {
            if (journal) journal->finish(note);
        }
    } finishNote{journal_, note};
    if (journal_) note = journal_->begin(from, to, {});

    Cleanup copy(ops_);
    fs::path temporary;
    // An unnamed file in the target folder where the file system offers one: a process that is
    // killed during the copy leaves nothing behind. Elsewhere a hidden file with a random name.
    int out = ops_.open(to.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = out >= 0;
    if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(errno, from);
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        temporary = temporaryNameBeside(to);
        if (journal_) journal_->setTemporary(note, from, to, temporary);
        out = ops_.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) fail(errno, from);
    }
    if (out < 0) fail(EEXIST, from);
    copy.ownDescriptor(out);
    if (!unnamed) copy.ownFile(temporary);

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ops_.read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno, from);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ops_.write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) fail(errno, from);
            if (put == 0) fail(ENOSPC, from);
            done += put;
        }
    }
    // The copy keeps the file's permissions and dates; a file system without them still gets the file.
    (void)::fchmod(out, info.st_mode & 07777);
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    (void)::futimens(out, times.data());
    if (ops_.fsync(out) != 0) fail(errno, from);
    if (unnamed) {
        // Linking never replaces a file, as the rename below does not.
        if (ops_.linkOpenFile(out, to.c_str()) != 0) fail(errno, from);
        copy.ownFile(to);
        if (ops_.close(copy.releaseDescriptor()) != 0) fail(errno, from);
    } else {
        if (ops_.close(copy.releaseDescriptor()) != 0) fail(errno, from);
        place(temporary, to, from, false);
    }
    // From here the copy has its final name: it stays ours to remove until the source is gone.
    copy.ownFile(to);

    // The new name must be on disk before the only other copy goes.
    const int folder = ops_.open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) fail(errno, from);
    const int synced = ops_.fsync(folder);
    const int syncError = errno;
    ops_.close(folder);
    if (synced != 0 && syncError != EINVAL && syncError != EROFS) fail(syncError, from);

    // A writer that still had the file open may have added to it during the copy, or something
    // may have taken its name: the copy is then not the whole of what lies at the source, and
    // removing the source would lose the rest. The source stays; the copy goes.
    struct stat after {};
    struct stat atPath {};
    if (ops_.fstat(in, &after) != 0) fail(errno, from);
    if (after.st_size != info.st_size || after.st_mtim.tv_sec != info.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != info.st_mtim.tv_nsec || ops_.lstat(from.c_str(), &atPath) != 0 ||
        atPath.st_dev != info.st_dev || atPath.st_ino != info.st_ino)
        throw AppError(kErrorDomain, EBUSY, kChangedDuringCopy);

    if (ops_.unlink(from.c_str()) != 0 && errno != ENOENT) fail(errno, from);
    copy.releaseFile();
}

void SafeFileMover::fail(int error, const fs::path& from) {
    bool sourceMissing = false;
    if (error == ENOENT || error == ENOTDIR) {
        struct stat info {};
        sourceMissing = ops_.lstat(from.c_str(), &info) != 0;
    }
    throw AppError(kErrorDomain, error, describe(error, sourceMissing));
}

std::string SafeFileMover::describe(int error, bool sourceMissing) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return sourceMissing ? "Die Datei ist nicht mehr an ihrem Ort." : "Den Zielordner gibt es nicht mehr.";
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        return "Im Zielordner gibt es schon eine Datei mit diesem Namen.";
    case EACCES:
    case EPERM:
        return "Keine Berechtigung, die Datei zu verschieben.";
    case EROFS:
        return "Der Datenträger ist schreibgeschützt.";
    case ENOSPC:
        return "Auf dem Zieldatenträger ist nicht genug Platz frei.";
    case EDQUOT:
        return "Das Speicherkontingent auf dem Zieldatenträger ist erschöpft.";
    case EIO:
        return "Beim Lesen oder Schreiben ist ein Ein-/Ausgabefehler aufgetreten.";
    case ENAMETOOLONG:
        return "Der Dateiname ist zu lang.";
    case EBUSY:
    case ETXTBSY:
        return "Die Datei wird gerade verwendet.";
    case ELOOP:
        return "Der Pfad enthält zu viele symbolische Verknüpfungen.";
    case ENOTSUP:
        return "Nur gewöhnliche Dateien können verschoben werden.";
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return "Dem System fehlen gerade die Mittel, die Datei zu verschieben.";
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return "Der Netzwerkordner ist nicht erreichbar.";
    default:
        return "Die Datei konnte nicht verschoben werden (Systemfehler " + std::to_string(error) + ").";
    }
}

}  // namespace fildor
