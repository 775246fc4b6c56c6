/*
 * Takes a file's identity from lstat, which describes a symbolic link itself, and writes it as
 * text: device 2049 and inode 12 give "2049:12".
 */
#include "app/Filed.h"

#include <sys/stat.h>

namespace fildor {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::string FileIdentity::text() const {
    return std::to_string(static_cast<unsigned long long>(device)) + ":" +
           std::to_string(static_cast<unsigned long long>(inode));
}

}  // namespace fildor
