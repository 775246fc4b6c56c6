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

}  // namespace

void writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         std::filesystem::perms permissions) {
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
