#pragma once
// What the scan-folder watch asks the system about the folder and its files, replaceable so that
// tests can make a local folder act as a network share, or a new file get the inode number of the
// one deleted before it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/FileIdentity.h"

namespace fildor {

struct ScanFolderProbes {
    // statfs's f_type for the file system that holds `folder`; absent when it cannot be read.
    // Without one, statfs(2).
    std::function<std::optional<unsigned long>(const std::string& folder)> fileSystemType{};
    // The identity of the file at a path, as the watch compares files. Without one, FileIdentity::of.
    std::function<std::optional<FileIdentity>(const std::filesystem::path&)> identity{};
};

}  // namespace fildor
