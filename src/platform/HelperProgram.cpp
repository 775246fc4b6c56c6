/*
 * Builds the path of a helper program from the running program's own location and checks each
 * candidate on disk.
 */
#include "platform/HelperProgram.h"

#include <unistd.h>

#include <system_error>

#ifndef FILDOR_HELPERS_FROM_PROGRAM
#define FILDOR_HELPERS_FROM_PROGRAM "../libexec/fildor"
#endif

namespace fildor::HelperProgram {

namespace {

bool isExecutableFile(const std::filesystem::path& file) {
    // With an error code, a missing or unreadable path counts as false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path installedFolderFromProgram() { return FILDOR_HELPERS_FROM_PROGRAM; }

std::filesystem::path locate(std::string_view name, const std::filesystem::path& program) {
    const std::filesystem::path folder = program.parent_path();
    const std::filesystem::path beside = folder / name;
    if (isExecutableFile(beside)) return beside;
    // From /usr/bin/fildor and the default folder, /usr/bin/../libexec/fildor/fildor-scan becomes
    // /usr/libexec/fildor/fildor-scan; the ".." is resolved as text, without following links.
    const std::filesystem::path installed = (folder / installedFolderFromProgram() / name).lexically_normal();
    if (isExecutableFile(installed)) return installed;
    return beside;
}

std::filesystem::path locate(std::string_view name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without the program's own path there is no folder to search, so the bare name is returned
    // unchecked.
    if (error) return std::filesystem::path(name);
    return locate(name, self);
}

}  // namespace fildor::HelperProgram
