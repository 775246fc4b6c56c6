/*
 * Opens the user's database, or a substitute in a private folder when that fails, and tells the
 * caller which of the two it got. The substitute's folder is sought under the user's runtime
 * directory first and created as a new temporary folder otherwise. Only when both databases fail
 * does the caller get an error, which joins the reasons known for each.
 */
#include "app/StoreLaunch.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AppError.h"

namespace fildor::StoreLaunch {
namespace {

// A folder that only this user can enter: a real folder (no link), owned by us, mode 0700.
bool privateFolder(const std::filesystem::path& folder) {
    // A folder left by an earlier run is fine here; the checks below decide whether it can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // Does not follow a link, so a link in the folder's place fails the directory test even if it
    // leads to a real folder.
    if (::lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    // Narrows a folder that already existed with wider rights, such as 0755.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

std::optional<std::filesystem::path> runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path counts; a relative one would depend on the working directory.
    if (!runtime || runtime[0] != '/') return std::nullopt;
    struct stat info {};
    if (::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(runtime) / Store::kFolderName;
    if (!privateFolder(folder)) return std::nullopt;
    return folder;
}

}  // namespace

std::filesystem::path fallbackFolder() {
    if (auto folder = runtimeFolder()) return *folder;
    std::error_code ignored;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    if (ignored || temporary.empty()) temporary = "/tmp";
    std::string pattern = (temporary / "fildor-XXXXXX").string();
    // Replaces the X's in the text itself and creates the folder with mode 0700, so pattern then
    // holds the real path. The name is new each time, unlike the fixed one in the runtime
    // directory.
    if (!::mkdtemp(pattern.data()))
        throw AppError("Fildor", 2, "Es konnte kein privater Ordner für die Ersatzdatenbank angelegt werden.");
    return pattern;
}

Opened open(std::optional<std::filesystem::path> primary, std::optional<std::filesystem::path> fallback,
            const Clock& clock) {
    // Used for the result and the error text only; the Store is given primary as it came, possibly
    // empty.
    const std::filesystem::path ownPath = primary ? *primary : Store::dataFolder() / Store::kFileName;
    std::string ownFailure;
    try {
        return Opened{std::make_unique<Store>(primary, clock), ownPath, false};
    } catch (const std::exception& error) {
        // The user's database cannot be used: this run works with the fallback.
        if (const auto* known = dynamic_cast<const AppError*>(&error)) ownFailure = known->description();
    }
    // Only an AppError is reworded into the joint message; other exceptions pass through to the
    // caller.
    try {
        const std::filesystem::path folder = fallback ? *fallback : fallbackFolder();
        const std::filesystem::path path = folder / Store::kFallbackFileName;
        return Opened{std::make_unique<Store>(path, clock), path, true};
    } catch (const AppError& error) {
        std::string description = "Weder die Datenbank „" + ownPath.string() +
                                  "“ noch eine vorläufige Datenbank ließ sich öffnen.";
        // Empty when the first failure was not an AppError, and the message then gives only the
        // substitute's reason.
        if (!ownFailure.empty()) description += " " + ownFailure;
        description += " " + error.description();
        throw AppError("Fildor", 3, description);
    }
}

}  // namespace fildor::StoreLaunch
