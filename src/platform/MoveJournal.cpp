/*
 * Keeps one small file per running move and settles the files that an ended run left behind.
 * begin() stores the three paths under a random name, setTemporary() replaces that file's content,
 * and finish() deletes it. recover() reads the notes back and decides from the state of the files
 * on disk what to remove. content() and parse() are the two halves of one format and must change
 * together.
 */
#include "platform/MoveJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

namespace fildor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "fildor-move 1\n";
constexpr std::string_view kExtension = ".move";

std::string randomStem() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string stem;
    for (int i = 0; i < 16; ++i) stem += kHex[random() % 16];
    return stem;
}

// Each path ends with a NUL, also an empty one: a move from /a to /b without a temporary file
// gives the header, then "/a", "/b" and "", each closed by its NUL. parse() therefore still finds
// three parts.
std::string content(const fs::path& from, const fs::path& to, const fs::path& temporary) {
    // Paths may hold any byte but NUL, line breaks included.
    std::string text(kHeader);
    for (const fs::path* path : {&from, &to, &temporary}) {
        text += path->native();
        text += '\0';
    }
    return text;
}

struct Entry {
    fs::path from, to, temporary;
};

std::optional<Entry> parse(const fs::path& file) {
    // O_NOFOLLOW refuses a symbolic link in the note's place, and O_NONBLOCK keeps a FIFO of that
    // name from blocking the start.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // The size limit, three longest paths with their NULs plus the header, keeps a foreign
        // large file from being read whole. A read error ends the loop too; a note cut short then
        // fails the checks below.
        if (got <= 0 || text.size() > 3 * (PATH_MAX + 1) + kHeader.size()) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (text.rfind(kHeader, 0) != 0) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t at = kHeader.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) return std::nullopt;
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Only the temporary path may be empty; source and target are required.
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    return Entry{parts[0], parts[1], parts[2]};
}

// lstat does not follow links, so a symbolic link never counts as a document here. An empty path
// gives nothing, which covers notes without a temporary file.
std::optional<struct stat> regularFile(const fs::path& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info;
}

// Compares as far as `a` reaches and does not notice a longer `b`, so the caller must have
// compared the sizes first. Anything that cannot be opened or read counts as different, which
// keeps both files.
bool sameBytes(const fs::path& a, const fs::path& b) {
    const int first = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int second = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool same = first >= 0 && second >= 0;
    std::vector<char> left(1 << 16), right(1 << 16);
    while (same) {
        const ssize_t got = ::read(first, left.data(), left.size());
        if (got < 0) {
            same = false;
            break;
        }
        // A read may return less than asked, so the second file is read until it matches the first
        // one's block: 65536 bytes may come as 40000 and then 25536.
        ssize_t filled = 0;
        while (filled < got) {
            const ssize_t more = ::read(second, right.data() + filled, static_cast<std::size_t>(got - filled));
            if (more <= 0) break;
            filled += more;
        }
        if (filled != got || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0) {
            same = false;
            break;
        }
        if (got == 0) break;
    }
    if (first >= 0) ::close(first);
    if (second >= 0) ::close(second);
    return same;
}

// A rename or removal is sure to survive a power cut only once the folder itself is synced. This
// is best effort: a failure is not reported.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

MoveJournal::MoveJournal(fs::path folder) : folder_(std::move(folder)) {}

bool MoveJournal::write(const fs::path& file, const std::string& text) {
    std::error_code error;
    // The notes name documents: the folder is the user's alone, made so once.
    if (fs::create_directories(folder_, error)) fs::permissions(folder_, fs::perms::owner_all, error);
    // create_directories returns false without an error when the folder already exists, so only a
    // real failure of either call ends here.
    if (error) return false;
    // Written beside and renamed into place: a note is either whole or not there.
    const fs::path fresh = fs::path(file).concat(".new");
    // For "x.move" this is "x.move.new", whose extension is ".new"; recover() relies on that to
    // tell an unfinished note from a whole one.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, otherwise the loop could run forever.
        ok = put > 0;
        if (ok) done += static_cast<std::size_t>(put);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete note. `ok` stands last so that the sync and the close run even after a failed
    // write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(fresh.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(fresh.c_str());
        return false;
    }
    syncFolder(folder_);
    return true;
}

MoveJournal::Note MoveJournal::begin(const fs::path& from, const fs::path& to, const fs::path& temporary) {
    Note note;
    if (folder_.empty()) return note;
    const fs::path file = folder_ / (randomStem() + std::string(kExtension));
    // The path is kept only after a successful write, so written() is true only for a note that
    // reached the disk.
    if (write(file, content(from, to, temporary))) note.file_ = file;
    return note;
}

void MoveJournal::setTemporary(Note& note, const fs::path& from, const fs::path& to, const fs::path& temporary) {
    // Should this fail, the earlier note still names the move; only a partial file could stay.
    if (note.written()) (void)write(note.file_, content(from, to, temporary));
}

void MoveJournal::finish(Note& note) {
    if (!note.written()) return;
    ::unlink(note.file_.c_str());
    // With the path cleared, a second finish() or a late setTemporary() does nothing.
    note.file_.clear();
}

int MoveJournal::recover() {
    std::error_code error;
    if (folder_.empty() || !fs::is_directory(folder_, error)) return 0;
    // The names are gathered before the work starts, because removing entries while a folder is
    // being listed may disturb the listing.
    std::vector<fs::path> notes;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
        notes.push_back(it->path());
    int completed = 0;
    for (const fs::path& file : notes) {
        if (file.extension() != kExtension) {
            // A note cut off while it was written: its move had not begun.
            if (file.extension() == ".new") ::unlink(file.c_str());
            continue;
        }
        // A note that does not parse is dropped without touching the files it might have meant.
        if (const std::optional<Entry> entry = parse(file)) {
            if (regularFile(entry->temporary)) ::unlink(entry->temporary.c_str());
            const auto source = regularFile(entry->from);
            const auto target = regularFile(entry->to);
            // With only the source there, no copy was made; with only the target, the move was
            // done. Neither case needs any removal.
            if (source && target) {
                // Sizes go first, since they are cheap and sameBytes() depends on them. With a
                // source of 5000 bytes, an identical target of 5000 removes the source, a target
                // of 0 is removed itself, and one of 3000 leaves both files alone.
                if (source->st_size == target->st_size && sameBytes(entry->from, entry->to)) {
                    // The copy is whole: the move only lacked removing its source.
                    if (::unlink(entry->from.c_str()) == 0) ++completed;
                } else if (target->st_size == 0 && source->st_size > 0) {
                    // The empty file that claimed the name where the file system cannot rename
                    // without replacing.
                    ::unlink(entry->to.c_str());
                }
            }
        }
        ::unlink(file.c_str());
    }
    syncFolder(folder_);
    return completed;
}

}  // namespace fildor
