#include "core/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fildor {

RegularFileRead readRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
    using Outcome = RegularFileRead::Outcome;
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {errno == ENOENT ? Outcome::missing : Outcome::unreadable, {}};
    RegularFileRead result{Outcome::unreadable, {}};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= maxBytes) {
        // The size may change meanwhile: read at most one byte more than allowed to notice.
        std::string content(maxBytes + 1, '\0');
        std::size_t length = 0;
        bool failed = false;
        while (length < content.size()) {
            const ssize_t n = ::read(fd, content.data() + length, content.size() - length);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            length += static_cast<std::size_t>(n);
        }
        if (!failed && length <= maxBytes) {
            content.resize(length);
            result = {Outcome::read, std::move(content)};
        }
    }
    ::close(fd);
    return result;
}

}  // namespace fildor
