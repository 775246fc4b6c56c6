#pragma once
// Whether some process still holds a file open for writing (a scanner or a network copy that
// stalls between parts). Linux tells it through a read lease, which the kernel refuses while any
// writer has the file open; where no lease can be had (a file of another owner, a network file
// system) the answer is unknown.

#include <filesystem>

namespace fildor {

enum class FileWriters { none, open, unknown };

// Tries a read lease on the file at `path` and lets it go at once. Never follows a symbolic link.
FileWriters writersOf(const std::filesystem::path& path);

// Whether a refused lease on a file system of type `fsType` (statfs's f_type) means a writer.
// Network and FUSE file systems refuse it whatever the writers: NFS without a read delegation,
// CIFS/SMB without a read oplock; a FUSE daemon or another host may write past the local kernel.
bool leaseAnswersOn(unsigned long fsType);

}  // namespace fildor
