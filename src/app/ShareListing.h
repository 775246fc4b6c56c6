#pragma once
// Lists a scan folder on a network or FUSE file system every few seconds. inotify reports only
// what passes through this machine's own mount: a scan that another computer (a network scanner,
// a file server) writes into the share is visible in the folder but never reported. The listing
// reads names, inode numbers and kinds as the directory gives them, on the scan folder's look
// threads (a share that hangs holds up no one but them), one listing at a time; the next waits until the last
// one's entries were handed over on the main thread. Only when the folder itself changed since
// the listing before (a file made, removed or renamed there) is every entry's identity read too:
// a scan saved under an old one's name may get its inode number, and some FUSE file systems list
// every entry under one number. The client may answer from attributes it cached before the
// change for a while, so the identities are read again in the listings of the next few seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "app/Background.h"
#include "app/FileIdentity.h"
#include "app/MainTimers.h"

namespace fildor {

class ShareListing {
public:
    struct Entry {
        std::string name;
        // 0 where the directory gives none.
        ino_t inode = 0;
        // A regular file, or an entry whose kind the directory does not say.
        bool maybeRegular = true;
        // Read (without following a link) when the folder changed since the listing before.
        std::optional<FileIdentity> identity;
    };
    // On the main thread, with every entry of one listing (hidden ones included).
    using Listed = std::function<void(const std::vector<Entry>& entries)>;

    // Starts listing `folder` every `interval`, the first time after one interval.
    ShareListing(std::string folder, MainTimers& timers, Background& background, std::chrono::nanoseconds interval,
                 Listed listed);
    // Stops listing; a listing under way hands nothing over.
    ~ShareListing();

    ShareListing(const ShareListing&) = delete;
    ShareListing& operator=(const ShareListing&) = delete;

    // Whether a scan folder on a file system of this type (statfs's f_type) needs listing: the
    // network and FUSE file systems, where the lease check cannot tell writers either.
    static bool needed(unsigned long fileSystemType);
    // One listing of `folder`, with the identity of each entry that may be a regular file when
    // `identities`; empty when it cannot be read.
    static std::vector<Entry> list(const std::string& folder, bool identities = false);
    // Whether a listing is under way: its entries are not handed over yet.
    bool underWay() const { return underWay_; }

private:
    void schedule();
    void round();

    std::string folder_;
    MainTimers& timers_;
    Background& background_;
    std::chrono::nanoseconds interval_;
    Listed listed_;
    MainTimers::Id timer_ = 0;
    bool underWay_ = false;
    // The folder's own change times at the listing before (nothing before the first).
    std::optional<std::pair<std::int64_t, std::int64_t>> folderChanged_;
    // After the folder changed: identities are read in every listing up to the first that starts
    // at or after this time.
    std::optional<std::chrono::nanoseconds> readIdentitiesUntil_;
    static constexpr std::chrono::nanoseconds kCachedAttributes = std::chrono::seconds(5);
    // False once this object is gone: the listing under way then hands nothing over.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fildor
