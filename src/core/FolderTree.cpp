#include "core/FolderTree.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/DirectoryListing.h"

namespace fildor {
namespace {

using Visited = std::set<std::pair<unsigned long long, unsigned long long>>;

std::string childPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The part of `path` below `folder` ("a/b" for "/r/a/b" below "/r"); nothing when it is not below.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
    if (path.size() <= folder.size() || !path.starts_with(folder)) return std::nullopt;
    if (folder.back() == '/') return path.substr(folder.size());
    if (path[folder.size()] != '/') return std::nullopt;
    return path.substr(folder.size() + 1);
}

std::vector<std::string> newestNames(const FolderListing& listing, std::size_t recent) {
    std::vector<std::string> names;
    if (recent == 0) return names;
    std::vector<const DirectoryEntry*> files;
    for (const auto& entry : listing.entries) {
        if (!entry.isDirectory) files.push_back(&entry);
    }
    // A file without a readable date sorts as the oldest; equal dates keep the listing order.
    std::stable_sort(files.begin(), files.end(), [](const DirectoryEntry* a, const DirectoryEntry* b) {
        const auto earliest = std::chrono::system_clock::time_point::min();
        return a->modified.value_or(earliest) > b->modified.value_or(earliest);
    });
    const std::size_t count = std::min(recent, files.size());
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) names.push_back(DirectoryListing::baseName(files[i]->name));
    return names;
}

}  // namespace

struct FolderTree::Folder {
    FolderProfile profile;
    // The last path component, to find the folder below its parent.
    std::string name;
    bool package = false;
    // The folder's identity on disk, known once it could be listed.
    bool identified = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Sub-folders in listing order.
    std::vector<std::unique_ptr<Folder>> children;
    // The round of listings that listed it last.
    std::uint64_t listedIn = 0;

    const std::string& path() const { return profile.url.native(); }

    void take(const FolderListing& listing, std::size_t recent) {
        profile.recentNames = newestNames(listing, recent);
        identified = true;
        device = listing.device;
        inode = listing.inode;
    }
    void forget() {
        profile.recentNames.clear();
        children.clear();
        identified = false;
    }
};

// One round of listings: what it reads and which folders it has entered.
struct FolderTree::Round {
    std::size_t recent;
    std::uint64_t number;
    Visited visited;

    // A new sub-folder with everything below it; nothing when it was entered already (a bind
    // mount that brings a folder back below itself).
    std::unique_ptr<Folder> make(const std::string& parent, const std::string& name) {
        auto folder = std::make_unique<Folder>();
        folder->profile.url = childPath(parent, name);
        folder->name = name;
        folder->package = DirectoryListing::isPackageName(name);
        folder->listedIn = number;
        const auto listing = DirectoryListing::list(folder->path(), recent > 0, /*followLink=*/false);
        // A folder that cannot be opened still exists; it just shows no names.
        if (!listing) return folder;
        if (!visited.insert({listing->device, listing->inode}).second) return nullptr;
        folder->take(*listing, recent);
        if (!folder->package) addSubFolders(*folder, *listing);
        return folder;
    }

    void addSubFolders(Folder& folder, const FolderListing& listing) {
        for (const auto& entry : listing.entries) {
            if (!entry.isDirectory) continue;
            if (auto child = make(folder.path(), entry.name)) folder.children.push_back(std::move(child));
        }
    }
};

FolderTree::FolderTree() = default;
FolderTree::~FolderTree() = default;
FolderTree::FolderTree(FolderTree&&) noexcept = default;
FolderTree& FolderTree::operator=(FolderTree&&) noexcept = default;

FolderTree FolderTree::scan(const std::vector<std::filesystem::path>& roots, std::size_t recent) {
    FolderTree tree;
    tree.recent_ = recent;
    tree.rounds_ = 1;
    for (const auto& path : roots) {
        auto root = std::make_unique<Folder>();
        root->profile.url = path;
        root->listedIn = tree.rounds_;
        // The root itself may be a symbolic link; below it no link is followed.
        const auto listing = DirectoryListing::list(root->path(), recent > 0);
        if (listing) {
            root->take(*listing, recent);
            Round round{recent, tree.rounds_, {{listing->device, listing->inode}}};
            round.addSubFolders(*root, *listing);
        }
        tree.roots_.push_back(std::move(root));
    }
    return tree;
}

FolderTree::Folder* FolderTree::find(const Folder& root, const std::string& path,
                                     std::vector<const Folder*>* chain) const {
    if (path == root.path()) return const_cast<Folder*>(&root);
    const auto rest = below(path, root.path());
    if (!rest) return nullptr;
    const Folder* at = &root;
    std::string_view left = *rest;
    while (!left.empty()) {
        const auto slash = left.find('/');
        const std::string_view name = left.substr(0, slash);
        left = slash == std::string_view::npos ? std::string_view{} : left.substr(slash + 1);
        if (name.empty()) continue;
        const auto child = std::find_if(at->children.begin(), at->children.end(),
                                        [&](const std::unique_ptr<Folder>& folder) { return folder->name == name; });
        if (child == at->children.end()) return nullptr;
        if (chain) chain->push_back(at);
        at = child->get();
    }
    return const_cast<Folder*>(at);
}

void FolderTree::touched(const std::string& path, std::unordered_set<std::string>& folders) const {
    const auto slash = path.find_last_of('/');
    std::optional<std::string> parent;
    if (slash != std::string::npos && path.size() > 1) parent = slash == 0 ? "/" : path.substr(0, slash);
    for (const auto& root : roots_) {
        if (find(*root, path, nullptr)) folders.insert(path);
        if (parent && path != root->path() && find(*root, *parent, nullptr)) folders.insert(*parent);
    }
}

void FolderTree::relist(const std::unordered_set<std::string>& folders) {
    if (folders.empty()) return;
    const std::uint64_t number = ++rounds_;
    // Parents first: a folder dropped or made anew with its parent needs no listing of its own.
    std::vector<std::string> order(folders.begin(), folders.end());
    const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
    std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const auto da = depth(a);
        const auto db = depth(b);
        return da != db ? da < db : a < b;
    });
    for (const std::string& path : order) {
        for (const auto& root : roots_) {
            std::vector<const Folder*> chain;
            Folder* folder = find(*root, path, &chain);
            if (!folder || folder->listedIn == number) continue;
            folder->listedIn = number;
            const bool isRoot = folder == root.get();
            const auto listing = DirectoryListing::list(path, recent_ > 0, /*followLink=*/isRoot);
            if (!listing) {
                folder->forget();
                continue;
            }
            // Another folder under the same name (deleted and made again): nothing below it is kept.
            if (folder->identified && (folder->device != listing->device || folder->inode != listing->inode))
                folder->children.clear();
            folder->take(*listing, recent_);
            if (folder->package) continue;

            Round round{recent_, number, {}};
            for (const Folder* above : chain) {
                if (above->identified) round.visited.insert({above->device, above->inode});
            }
            round.visited.insert({folder->device, folder->inode});
            std::unordered_map<std::string, std::unique_ptr<Folder>> kept;
            for (auto& child : folder->children) kept.emplace(child->name, std::move(child));
            folder->children.clear();
            for (const auto& entry : listing->entries) {
                if (!entry.isDirectory) continue;
                if (const auto known = kept.find(entry.name); known != kept.end()) {
                    folder->children.push_back(std::move(known->second));
                    kept.erase(known);
                } else if (auto made = round.make(path, entry.name)) {
                    folder->children.push_back(std::move(made));
                }
            }
        }
    }
}

namespace {

template <class Folder>
void flatten(const Folder& folder, std::vector<FolderProfile>& out) {
    out.push_back(folder.profile);
    for (const auto& child : folder.children) flatten(*child, out);
}

template <class Folder>
void flattenTaking(Folder& folder, std::vector<FolderProfile>& out) {
    out.push_back(std::move(folder.profile));
    for (const auto& child : folder.children) flattenTaking(*child, out);
}

template <class Folder>
std::size_t count(const Folder& folder) {
    std::size_t total = 1;
    for (const auto& child : folder.children) total += count(*child);
    return total;
}

}  // namespace

std::vector<FolderProfile> FolderTree::profiles() const& {
    std::vector<FolderProfile> out;
    out.reserve(folderCount());
    for (const auto& root : roots_) flatten(*root, out);
    return out;
}

std::vector<FolderProfile> FolderTree::profiles() && {
    std::vector<FolderProfile> out;
    out.reserve(folderCount());
    for (const auto& root : roots_) flattenTaking(*root, out);
    roots_.clear();
    return out;
}

std::size_t FolderTree::folderCount() const {
    std::size_t total = 0;
    for (const auto& root : roots_) total += count(*root);
    return total;
}

}  // namespace fildor
