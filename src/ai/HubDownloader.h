#pragma once
// Fetches single files of public model-hub repositories into the hub's usual local cache
// ("models--namespace--name/blobs", "snapshots/<commit>", "refs/<revision>"), so that files other
// tools downloaded are reused and ours are found by them. A file already in the cache is returned
// without contacting the hub. A download goes to "<blob>.part", continues from there with an HTTP
// range after an interruption, and is renamed into place only once its size and SHA-256 match
// what the hub lists; a file that does not match is discarded.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace fildor {

class HubDownloader {
public:
    struct Options {
        std::string endpoint;               // without trailing "/", e.g. "https://huggingface.co"
        std::filesystem::path cacheFolder;  // the hub cache ("…/huggingface/hub")
        std::chrono::seconds connectTimeout{15};
        // A transfer that moves no byte for this long is given up (and resumed on the next call).
        std::chrono::seconds stallTimeout{30};
    };

    // The file as the hub lists it for one commit.
    struct FileInfo {
        std::string commit;  // 40 hex digits
        std::uint64_t size = 0;
        std::string sha256;  // 64 lower-case hex digits
    };

    using Progress = std::function<void(double fraction)>;

    // HF_ENDPOINT when set, else the public hub.
    static std::string defaultEndpoint();
    // HF_HUB_CACHE, else HF_HOME/hub, else $XDG_CACHE_HOME (or ~/.cache)/huggingface/hub.
    static std::filesystem::path defaultCacheFolder();

    HubDownloader();
    explicit HubDownloader(Options options);

    // The local path of `file` in `repo` at `revision`. `progress` gets the fraction of the file
    // that is on disk, from 0 to 1. Throws AppError with a German description; AppError::cancelled()
    // once `stop` is requested (a partial download is kept for the next call).
    std::filesystem::path fetch(const std::string& repo, const std::string& revision, const std::string& file,
                                const Progress& progress, std::stop_token stop) const;

    // The cached path of `file`, without any network access; empty when it is not cached.
    std::optional<std::filesystem::path> cached(const std::string& repo, const std::string& revision,
                                                const std::string& file) const;

    // For a cached file that failed to load: compares it with what the hub lists (size, then
    // SHA-256) and, when it differs, renames it aside ("<blob>.damaged", replacing an older one) so
    // that the next fetch() downloads it again. Returns whether it was set aside; false when the
    // file is not cached or matches the listing. Throws AppError when the hub cannot be asked.
    bool setAsideIfDamaged(const std::string& repo, const std::string& revision, const std::string& file,
                           std::stop_token stop) const;
    // Removes the copy set aside for the cached `file`, once its replacement has proved itself.
    void dropSetAside(const std::string& repo, const std::string& revision, const std::string& file) const;

    // What the hub lists for `file` at `revision` (one request).
    FileInfo fileInfo(const std::string& repo, const std::string& revision, const std::string& file,
                      std::stop_token stop) const;

    // The SHA-256 of a file as lower-case hex; throws AppError::cancelled() once `stop` is requested.
    static std::string sha256Of(const std::filesystem::path& path, std::stop_token stop);

private:
    std::filesystem::path repoFolder(const std::string& repo) const;
    void download(const std::string& url, const std::filesystem::path& part, const FileInfo& info,
                  const std::string& file, const Progress& progress, std::stop_token stop) const;

    Options options_;
};

}  // namespace fildor
