#pragma once
// Replaces a whole file so that readers, and a crash at any moment, see either the old or the
// new content, never a mix: temporary file in the same folder, fsync, rename, fsync the folder.

#include <filesystem>
#include <string_view>

namespace fildor {

// Creates missing parent folders (mode 0700). The new file gets the given permission bits.
// A symbolic link stays as it is: the file it leads to is replaced (or created). Anything but a
// regular file in that place is left alone and is a failure. Throws std::system_error on failure;
// the old file then stays as it was.
void writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);

}  // namespace fildor
