#include "core/FolderTree.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/DirectoryListing.h"

namespace fildor {
namespace {

// A folder's identity on disk: a bind mount shows one folder under two names.
struct Identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& identity) const {
        return std::hash<unsigned long long>{}(identity.inode * 0x9E3779B97F4A7C15ull ^ identity.device);
    }
};

// A folder whose status-change time lies this close to when it was listed may change again within
// the same tick of the file system's clock, unseen by its time: it is looked at again.
constexpr std::chrono::seconds kUnsureStamp{1};

// From this many sub-folders on, a folder finds its sub-folders by name through an index: a report
// below a folder of 40 000 would otherwise compare names 40 000 times.
constexpr std::size_t kIndexedChildren = 16;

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
    Identity identity;
    // Met before under another name of the same root: kept, so that listing its parent again
    // knows it, but neither listed nor entered.
    bool duplicate = false;
    Folder* parent = nullptr;
    // Its place among its parent's sub-folders: the order in which a whole scan meets folders.
    std::size_t position = 0;
    // Sub-folders in listing order, and by name where there are many.
    std::vector<std::unique_ptr<Folder>> children;
    std::unique_ptr<std::unordered_map<std::string_view, Folder*>> byName;
    // The round of listings that listed it last.
    std::uint64_t listedIn = 0;
    // Its identity and status-change time when it was last listed or looked at; whether that time
    // is too close to the listing to tell a later change by.
    std::optional<FolderStamp> stamp;
    bool stampUnsure = false;

    const std::string& path() const { return profile.url.native(); }

    Folder* child(std::string_view wanted) const {
        if (byName) {
            const auto found = byName->find(wanted);
            return found == byName->end() ? nullptr : found->second;
        }
        for (const auto& folder : children) {
            if (folder->name == wanted) return folder.get();
        }
        return nullptr;
    }
    Folder& adopt(std::unique_ptr<Folder> folder) {
        folder->parent = this;
        folder->position = children.size();
        children.push_back(std::move(folder));
        return *children.back();
    }
    void indexChildren() {
        byName.reset();
        if (children.size() < kIndexedChildren) return;
        byName = std::make_unique<std::unordered_map<std::string_view, Folder*>>();
        byName->reserve(children.size());
        for (const auto& folder : children) byName->emplace(folder->name, folder.get());
    }
    void take(const FolderListing& listing, std::size_t recent) {
        profile.recentNames = newestNames(listing, recent);
        stamp.reset();
        if (!listing.changed) return;
        stamp = FolderStamp{listing.device, listing.inode, *listing.changed};
        stampUnsure = *listing.changed + kUnsureStamp > std::chrono::system_clock::now();
    }
    // Its stamp stays: a folder that cannot be listed is looked at again only once it changes.
    void forget() {
        profile.recentNames.clear();
        byName.reset();
        children.clear();
        identified = false;
        duplicate = false;
    }
};

// One root's tree and the folders in it by identity, as a whole scan would meet them.
struct FolderTree::Root {
    std::unique_ptr<Folder> top;
    // The folder each identity is listed under, and how many other names it was met under.
    std::unordered_map<Identity, Folder*, IdentityHash> held;
    std::unordered_map<Identity, std::size_t, IdentityHash> duplicates;
    // A change the listings cannot follow: the name a whole scan meets a folder under first came
    // or went. The root is then scanned anew.
    bool rescan = false;
    // Why the root itself could not be listed the last time (an errno value).
    std::optional<int> unreadable;

    // Whether a whole scan meets `a` before `b` (an ancestor comes first).
    static bool precedes(const Folder& a, const Folder& b) {
        const auto place = [](const Folder& folder) {
            std::vector<std::size_t> positions;
            for (const Folder* at = &folder; at; at = at->parent) positions.push_back(at->position);
            std::reverse(positions.begin(), positions.end());
            return positions;
        };
        return place(a) < place(b);
    }

    // Makes `folder` the one listed under `identity`, or a duplicate of the folder met first.
    bool claim(Folder& folder, Identity identity) {
        folder.identified = true;
        folder.identity = identity;
        const auto [holder, added] = held.try_emplace(identity, &folder);
        if (added || holder->second == &folder) return true;
        // Met here first by a whole scan: the other name would have to give way.
        if (!precedes(*holder->second, folder)) rescan = true;
        folder.duplicate = true;
        ++duplicates[identity];
        return false;
    }

    // `folder` and everything below it leave the tree, or at least lose their identities.
    void release(Folder& folder) {
        if (folder.identified) {
            if (folder.duplicate) {
                const auto count = duplicates.find(folder.identity);
                if (count != duplicates.end() && --count->second == 0) duplicates.erase(count);
            } else if (const auto holder = held.find(folder.identity);
                       holder != held.end() && holder->second == &folder) {
                held.erase(holder);
                // A name met later is what a whole scan would now list.
                if (duplicates.count(folder.identity) > 0) rescan = true;
            }
        }
        for (const auto& child : folder.children) release(*child);
    }
};

// One round of listings: what it reads and where.
struct FolderTree::Round {
    Root& root;
    std::size_t recent;
    std::uint64_t number;

    std::unique_ptr<Folder> make(const std::string& parent, const std::string& name) const {
        auto folder = std::make_unique<Folder>();
        folder->profile.url = childPath(parent, name);
        folder->name = name;
        folder->package = DirectoryListing::isPackageName(name);
        folder->listedIn = number;
        return folder;
    }

    // Lists a folder just placed in the tree and everything below it.
    void expand(Folder& folder) {
        const auto listing = DirectoryListing::list(folder.path(), recent > 0, /*followLink=*/false);
        // A folder that cannot be opened still exists; it just shows no names.
        if (listing) fill(folder, *listing);
    }

    void fill(Folder& folder, const FolderListing& listing) {
        if (!root.claim(folder, {listing.device, listing.inode})) return;
        folder.take(listing, recent);
        if (folder.package) return;
        std::vector<Folder*> made;
        for (const auto& entry : listing.entries) {
            if (entry.isDirectory) made.push_back(&folder.adopt(make(folder.path(), entry.name)));
        }
        folder.indexChildren();
        for (Folder* child : made) expand(*child);
    }
};

FolderTree::FolderTree() = default;
FolderTree::~FolderTree() = default;
FolderTree::FolderTree(FolderTree&&) noexcept = default;
FolderTree& FolderTree::operator=(FolderTree&&) noexcept = default;

std::unique_ptr<FolderTree::Root> FolderTree::scanRoot(const std::filesystem::path& path, std::size_t recent,
                                                       std::uint64_t number) {
    auto root = std::make_unique<Root>();
    root->top = std::make_unique<Folder>();
    root->top->profile.url = path;
    root->top->listedIn = number;
    // The root itself may be a symbolic link; below it no link is followed.
    const auto listing = DirectoryListing::list(root->top->path(), recent > 0);
    if (listing) Round{*root, recent, number}.fill(*root->top, *listing);
    else root->unreadable = errno;
    return root;
}

FolderTree FolderTree::scan(const std::vector<std::filesystem::path>& roots, std::size_t recent) {
    FolderTree tree;
    tree.recent_ = recent;
    tree.rounds_ = 1;
    for (const auto& path : roots) tree.roots_.push_back(scanRoot(path, recent, tree.rounds_));
    return tree;
}

FolderTree::Folder* FolderTree::find(const Folder& top, const std::string& path) const {
    if (path == top.path()) return const_cast<Folder*>(&top);
    const auto rest = below(path, top.path());
    if (!rest) return nullptr;
    const Folder* at = &top;
    std::string_view left = *rest;
    while (!left.empty()) {
        const auto slash = left.find('/');
        const std::string_view name = left.substr(0, slash);
        left = slash == std::string_view::npos ? std::string_view{} : left.substr(slash + 1);
        if (name.empty()) continue;
        at = at->child(name);
        if (!at) return nullptr;
    }
    return const_cast<Folder*>(at);
}

void FolderTree::touched(const std::string& path, std::unordered_set<std::string>& folders) const {
    const auto slash = path.find_last_of('/');
    std::optional<std::string> parent;
    if (slash != std::string::npos && path.size() > 1) parent = slash == 0 ? "/" : path.substr(0, slash);
    for (const auto& root : roots_) {
        if (find(*root->top, path)) folders.insert(path);
        if (parent && path != root->top->path() && find(*root->top, *parent)) folders.insert(*parent);
    }
}

void FolderTree::relist(const std::unordered_set<std::string>& folders) {
    if (folders.empty()) return;
    const std::uint64_t number = ++rounds_;
    // Parents first: a folder dropped or made anew with its parent needs no listing of its own.
    std::vector<std::pair<std::ptrdiff_t, const std::string*>> order;
    order.reserve(folders.size());
    for (const std::string& path : folders) order.emplace_back(std::count(path.begin(), path.end(), '/'), &path);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    for (const auto& [depth, folderPath] : order) {
        const std::string& path = *folderPath;
        for (const auto& root : roots_) {
            if (root->rescan) continue;
            Folder* folder = find(*root->top, path);
            if (!folder || folder->listedIn == number) continue;
            folder->listedIn = number;
            relistFolder(*root, *folder, number);
        }
    }
    for (auto& root : roots_) {
        if (root->rescan) root = scanRoot(root->top->profile.url, recent_, number);
    }
}

void FolderTree::relistFolder(Root& root, Folder& folder, std::uint64_t number) {
    const bool isTop = &folder == root.top.get();
    const auto listing = DirectoryListing::list(folder.path(), recent_ > 0, /*followLink=*/isTop);
    if (isTop) root.unreadable = listing ? std::nullopt : std::optional<int>(errno);
    Round round{root, recent_, number};
    if (!listing) {
        root.release(folder);
        folder.forget();
        return;
    }
    // Another folder under the same name (deleted and made again), or one met first elsewhere
    // until now: nothing below it is kept.
    if (folder.duplicate || !folder.identified || folder.identity != Identity{listing->device, listing->inode}) {
        root.release(folder);
        folder.forget();
        round.fill(folder, *listing);
        return;
    }
    folder.take(*listing, recent_);
    if (folder.package) return;

    std::unordered_map<std::string_view, std::unique_ptr<Folder>> kept;
    kept.reserve(folder.children.size());
    for (auto& child : folder.children) {
        const std::string_view name = child->name;
        kept.emplace(name, std::move(child));
    }
    folder.byName.reset();
    folder.children.clear();
    std::vector<Folder*> made;
    for (const auto& entry : listing->entries) {
        if (!entry.isDirectory) continue;
        if (const auto known = kept.find(entry.name); known != kept.end()) {
            folder.adopt(std::move(known->second));
            kept.erase(known);
        } else {
            made.push_back(&folder.adopt(round.make(folder.path(), entry.name)));
        }
    }
    folder.indexChildren();
    // What went is let go before the new folders claim their identities (a folder renamed keeps
    // its identity under the new name).
    for (auto& [name, gone] : kept) root.release(*gone);
    kept.clear();
    for (Folder* child : made) round.expand(*child);
}

std::unordered_set<std::string> FolderTree::changedUnwatched(const WatchedFolders& watched) {
    std::vector<Folder*> folders;
    std::vector<std::string_view> paths;
    // Folders met under a second name are not listed there; their first name is looked at.
    const std::function<void(Folder&)> gather = [&](Folder& folder) {
        if (folder.duplicate) return;
        folders.push_back(&folder);
        paths.push_back(folder.path());
        for (const auto& child : folder.children) gather(*child);
    };
    for (const auto& root : roots_) gather(*root->top);
    const std::vector<bool> isWatched = watched(paths);
    std::unordered_set<std::string> changed;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i < isWatched.size() && isWatched[i]) continue;
        Folder& folder = *folders[i];
        const bool isTop = folder.parent == nullptr;
        const auto now = DirectoryListing::stamp(folder.path(), /*followLink=*/isTop);
        if (now && folder.stamp == now && !folder.stampUnsure) continue;
        changed.insert(folder.path());
        // One that could not be listed is listed again only once it changes (its mode, say).
        if (!folder.identified) {
            folder.stamp = now;
            folder.stampUnsure = false;
        }
    }
    return changed;
}

std::vector<UnreadableRoot> FolderTree::unreadableRoots() const {
    std::vector<UnreadableRoot> roots;
    for (const auto& root : roots_) {
        if (root->unreadable) roots.push_back({root->top->profile.url, *root->unreadable});
    }
    return roots;
}

namespace {

template <class Folder>
void flatten(const Folder& folder, std::vector<FolderProfile>& out) {
    if (folder.duplicate) return;
    out.push_back(folder.profile);
    for (const auto& child : folder.children) flatten(*child, out);
}

template <class Folder>
void flattenTaking(Folder& folder, std::vector<FolderProfile>& out) {
    if (folder.duplicate) return;
    out.push_back(std::move(folder.profile));
    for (const auto& child : folder.children) flattenTaking(*child, out);
}

template <class Folder>
std::size_t count(const Folder& folder) {
    if (folder.duplicate) return 0;
    std::size_t total = 1;
    for (const auto& child : folder.children) total += count(*child);
    return total;
}

}  // namespace

std::vector<FolderProfile> FolderTree::profiles() const& {
    std::vector<FolderProfile> out;
    out.reserve(folderCount());
    for (const auto& root : roots_) flatten(*root->top, out);
    return out;
}

std::vector<FolderProfile> FolderTree::profiles() && {
    std::vector<FolderProfile> out;
    out.reserve(folderCount());
    for (const auto& root : roots_) flattenTaking(*root->top, out);
    roots_.clear();
    return out;
}

std::size_t FolderTree::folderCount() const {
    std::size_t total = 0;
    for (const auto& root : roots_) total += count(*root->top);
    return total;
}

}  // namespace fildor
