#include "core/RegularFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace fildor {

std::optional<RegularFileHandle> RegularFileHandle::open(const std::filesystem::path& file) {
    // A first look by name spares devices the open() itself, which may have effects of its own.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Without O_NONBLOCK a FIFO put there since the look would block here.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    RegularFileHandle opened(descriptor);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return opened;
}

RegularFileHandle::RegularFileHandle(int descriptor)
    : descriptor_(descriptor), path_("/proc/self/fd/" + std::to_string(descriptor)) {}

RegularFileHandle::RegularFileHandle(RegularFileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

RegularFileHandle& RegularFileHandle::operator=(RegularFileHandle&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

RegularFileHandle::~RegularFileHandle() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace fildor
