#include "core/AtomicFile.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fildor {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void createFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    createFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir " + folder.string());
}

// Where the content goes: the file itself, or the end of its chain of symbolic links (people keep
// such files in a repository and link them in), so that the link stays a link.
std::filesystem::path linkTarget(const std::filesystem::path& file) {
    std::filesystem::path current = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) throw std::system_error(error, "readlink " + current.string());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw std::system_error(ELOOP, std::generic_category(), "symbolic links " + file.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& link, std::string_view content,
                         std::filesystem::perms permissions) {
    const std::filesystem::path file = linkTarget(link);
    // Only a regular file is replaced, never a folder, a FIFO or a device that stands there.
    struct stat existing {};
    if (::lstat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        throw std::system_error(EEXIST, std::generic_category(), "not a regular file: " + file.string());
    }
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    createFolders(folder);

    std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("mkostemp " + pattern);
    const std::string temp = pattern;
    try {
        if (::fchmod(fd.get(), static_cast<mode_t>(permissions)) != 0) fail("fchmod " + temp);
        std::size_t written = 0;
        while (written < content.size()) {
            const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("write " + temp);
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) fail("fsync " + temp);
        if (::close(fd.release()) != 0) fail("close " + temp);
        if (::rename(temp.c_str(), file.c_str()) != 0) fail("rename " + temp);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself is durable only once the folder's entry is on disk.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace fildor
