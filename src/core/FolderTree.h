#pragma once
// The folders below the root folders as a tree, so that a change lists again only the folders it
// touched instead of the whole tree: a new sub-folder is added with everything below it, one that
// is gone is dropped with everything below it, and a changed folder gets its names and its list
// of sub-folders anew. Flattened it gives exactly the profiles a whole scan gives (depth first,
// folders of one parent in listing order; hidden entries skipped, packages not entered, symbolic
// links never followed below a root, a folder met again under another name of the same root, as
// through a bind mount, listed and entered only where the walk meets it first).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/FolderProfile.h"

namespace fildor {

// A root folder that could not be listed, and why (an errno value).
struct UnreadableRoot {
    std::filesystem::path path;
    int error = 0;
    bool operator==(const UnreadableRoot&) const = default;
};

class FolderTree {
public:
    // Whether each of the given folders is watched for changes.
    using WatchedFolders = std::function<std::vector<bool>(const std::vector<std::string_view>& folders)>;

    FolderTree();
    ~FolderTree();
    FolderTree(FolderTree&&) noexcept;
    FolderTree& operator=(FolderTree&&) noexcept;

    // Scans the roots anew; every folder keeps the `recent` newest file names.
    static FolderTree scan(const std::vector<std::filesystem::path>& roots, std::size_t recent);

    // The folders that a change at `path` may have touched, as far as the tree knows them: the
    // folder `path` names and the folder it lies in. Added to `folders`.
    void touched(const std::string& path, std::unordered_set<std::string>& folders) const;
    // Lists the given folders again (those still in the tree, parents before their sub-folders).
    // Where a folder known under two names loses or gains the name a whole scan meets first, the
    // root is scanned anew instead: costlier, but never more than one whole scan.
    void relist(const std::unordered_set<std::string>& folders);
    // The folders that no watch reports on and whose identity or status-change time moved on since
    // they were listed (or since they were last looked at, for one that could not be listed): what
    // was made, removed or renamed in them. Folders listed within moments of a change, whose time
    // may not tell the next one apart, count as changed once more. Only the folders themselves are
    // looked at, not their entries.
    std::unordered_set<std::string> changedUnwatched(const WatchedFolders& watched);
    // The roots that could not be listed at their last listing.
    std::vector<UnreadableRoot> unreadableRoots() const;

    // Every root's profile followed by one per folder below it, depth first.
    std::vector<FolderProfile> profiles() const&;
    // The same, taken out of a tree that is no longer needed.
    std::vector<FolderProfile> profiles() &&;
    std::size_t folderCount() const;

private:
    struct Folder;
    struct Root;
    struct Round;

    static std::unique_ptr<Root> scanRoot(const std::filesystem::path& path, std::size_t recent, std::uint64_t number);
    Folder* find(const Folder& top, const std::string& path) const;
    void relistFolder(Root& root, Folder& folder, std::uint64_t number);

    std::vector<std::unique_ptr<Root>> roots_;
    std::size_t recent_ = 0;
    std::uint64_t rounds_ = 0;
};

}  // namespace fildor
