#include "app/FileWriters.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace fildor {

FileWriters writersOf(const std::filesystem::path& path) {
    // Non-blocking: a writer holding a write lease would otherwise keep the open waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == EWOULDBLOCK ? FileWriters::open : FileWriters::unknown;
    FileWriters result = FileWriters::none;
    // Should a writer open the file in the moment the lease is held, the kernel signals the holder;
    // SIGIO, the default, would end the program. SIGURG is ignored unless a process asks for it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        ::close(fd);
        return FileWriters::unknown;
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        result = errno == EAGAIN ? FileWriters::open : FileWriters::unknown;
    }
    ::close(fd);
    return result;
}

}  // namespace fildor
