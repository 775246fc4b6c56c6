/*
 * Turns file system calls into the values the watch decides on, keeping no state between calls.
 * Single looks and the listing at a start both ask the probes for an identity only once lstat has
 * shown a regular file.
 */
#include "app/ScanObservation.h"

#include <dirent.h>
#include <sys/stat.h>

#include "core/TextExtractor.h"
#include "core/UnicodeText.h"

namespace fildor {

ScanObservation observe(const std::filesystem::path& path, const ScanLook& look, const ScanFolderProbes& probes) {
    ScanObservation seen;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return seen;
    // lstat does not follow links, so a symbolic link ends here even when it points to a document.
    if (!S_ISREG(info.st_mode)) {
        seen.kind = ScanObservation::Kind::notRegular;
        return seen;
    }
    seen.identity = probes.identity(path);
    // A file that vanished since lstat is reported like one that was never there.
    if (!seen.identity) return seen;
    seen.kind = ScanObservation::Kind::regular;
    // A writer that stalls keeps the size for a while; the file is whole only once it is closed.
    seen.writers = writersOf(path);
    if (look.end) seen.end = documentEndOf(path);
    if (look.content) seen.content = ContentDigest::of(path);
    return seen;
}

bool watchable(const std::string& path) {
    const std::filesystem::path url(path);
    std::string extension = url.extension().string();
    // extension() keeps the dot: "/scans/A.PDF" gives ".PDF", looked up as "pdf".
    if (!extension.empty()) extension.erase(0, 1);
    if (TextExtractor::exts().count(text::lowerUtf8(extension)) == 0) return false;
    return path.find("/.") == std::string::npos;
}

std::vector<PresentFile> presentFiles(const std::string& folder, const ScanFolderProbes& probes) {
    std::vector<PresentFile> files;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return files;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name(entry->d_name);
        const std::string path = folder + "/" + name;
        if (name == "." || name == ".." || !watchable(path)) continue;
        PresentFile file{name, std::nullopt};
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) file.identity = probes.identity(path);
        // Added even without an identity, so that the marking still knows the name was present.
        files.push_back(std::move(file));
    }
    ::closedir(directory);
    return files;
}

}  // namespace fildor
