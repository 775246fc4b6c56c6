#pragma once
// Reads files whose modification time alone moved and hands back their digests, one file at a time
// on a worker: reading is bound by the disk, and a sync client that sets the times of a whole
// folder at once then holds one worker, not all of them. Results come on the main thread, in the
// order the files were added.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/Background.h"
#include "app/ContentDigest.h"
#include "app/FileIdentity.h"

namespace fildor {

class ContentComparisons {
public:
    // `compared` is the identity the file was known with when it was added; `read` is absent when
    // the file could not be read whole or changed while it was read.
    using Compared = std::function<void(const std::string& path, const FileIdentity& compared,
                                        const std::optional<ContentDigest::Read>& read)>;

    ContentComparisons(Background& background, Compared compared);
    // A reading under way hands nothing back.
    ~ContentComparisons();

    ContentComparisons(const ContentComparisons&) = delete;
    ContentComparisons& operator=(const ContentComparisons&) = delete;

    // Reads the file at `path` once those added before it are done; nothing while it waits already.
    void add(const std::string& path, const FileIdentity& compared);
    // Waiting or being read.
    bool contains(const std::string& path) const { return waiting_.count(path) > 0; }

private:
    struct Comparison {
        std::string path;
        FileIdentity compared;
    };
    void next();

    Background& background_;
    Compared compared_;
    std::deque<Comparison> queue_;
    std::unordered_set<std::string> waiting_;
    bool reading_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fildor
