/*
 * Fetches single model files from the hub into a local cache laid out as blobs, snapshots and
 * refs. fetch() answers from the cache when it can; otherwise it asks the hub for commit, size and
 * SHA-256, downloads into a .part file, checks the hash, renames the file to its hash under blobs,
 * links it from the snapshot folder and notes the commit under refs. A broken connection leaves
 * the .part file for the next call to continue. Repo, revision and file names are checked before
 * they become part of a path or URL.
 */
#include "ai/HubDownloader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include "ai/HttpClient.h"
#include "core/AppError.h"

namespace fildor {
namespace fs = std::filesystem;
namespace {

constexpr const char* kHubDomain = "hub";
constexpr std::size_t kMaxListingBytes = 16u << 20;
// A file listing is small: however steadily it trickles, it must arrive within this time.
constexpr auto kListingTimeout = std::chrono::seconds(120);

enum HubCode { invalidName = 1, notFound = 2, httpError = 3, badListing = 4, sizeMismatch = 5, checksumMismatch = 6,
               cannotWrite = 7 };

AppError hubError(HubCode code, std::string description) { return {kHubDomain, code, std::move(description)}; }

std::string inQuotes(std::string_view text) { return "„" + std::string(text) + "“"; }

// Names go into URLs and paths without escaping, so this set leaves out '/', '%', '?', '#' and
// blanks. Widening it would need escaping where fetch() and fileInfo() build their URLs.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// One path segment the hub can name and that stays inside its folder.
bool isSafeSegment(std::string_view segment, bool allowPlus) {
    if (segment.empty() || segment.size() > 255 || segment == "." || segment == "..") return false;
    for (char c : segment) {
        if (!isNameChar(c) && !(allowPlus && c == '+')) return false;
    }
    return true;
}

bool isHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void checkRepo(const std::string& repo) {
    // Exactly one slash gets through: the part after the first one is checked as a single segment,
    // so "a/b/c" fails on "b/c", and "model" fails for want of a slash.
    const auto slash = repo.find('/');
    if (slash == std::string::npos || !isSafeSegment(std::string_view(repo).substr(0, slash), false) ||
        !isSafeSegment(std::string_view(repo).substr(slash + 1), false)) {
        throw hubError(invalidName, inQuotes(repo) + " ist keine gültige Modellkennung des Model-Hubs.");
    }
}

void checkRevision(const std::string& revision) {
    if (!isSafeSegment(revision, false)) {
        throw hubError(invalidName, inQuotes(revision) + " ist keine gültige Version eines Modells.");
    }
}

void checkFile(const std::string& file) {
    std::string_view rest = file;
    bool valid = !file.empty();
    // Walks segment by segment: "sub/model.bin" is tested as "sub" and "model.bin". A leading,
    // trailing or doubled slash yields an empty segment and is refused, as is "..". Without
    // another slash, substr() takes the whole rest.
    while (valid) {
        const auto slash = rest.find('/');
        valid = isSafeSegment(rest.substr(0, slash), true);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (!valid) throw hubError(invalidName, inQuotes(file) + " ist kein gültiger Dateiname im Model-Hub.");
}

// The German text for a failed transfer, in the hub's words; cancellation stays as it is.
AppError inHubTerms(const AppError& error) {
    if (error.domain() != AppError::kUrlDomain || error.isCancelled()) return error;
    const auto urlError = [&](std::string description) {
        return AppError(AppError::kUrlDomain, error.code(), std::move(description));
    };
    switch (error.code()) {
        case urlerror::kCannotFindHost:
            return urlError("Der Model-Hub wurde nicht gefunden. Besteht eine Internetverbindung?");
        case urlerror::kCannotConnectToHost: return urlError("Keine Verbindung zum Model-Hub möglich.");
        case AppError::kTimedOut:
            return urlError("Der Model-Hub antwortet nicht. Der Download wird beim nächsten Versuch fortgesetzt.");
        case urlerror::kNetworkConnectionLost:
            return urlError("Die Verbindung zum Model-Hub wurde unterbrochen. Der Download wird beim nächsten "
                            "Versuch fortgesetzt.");
        case urlerror::kSecureConnectionFailed:
            return urlError("Die sichere Verbindung zum Model-Hub konnte nicht geprüft werden.");
        case urlerror::kBadServerResponse: return urlError("Der Model-Hub hat eine ungültige Antwort gesendet.");
        case urlerror::kDataLengthExceedsMaximum:
            return hubError(badListing, "Die Dateiliste des Model-Hubs konnte nicht gelesen werden.");
        default: return urlError("Der Download vom Model-Hub ist fehlgeschlagen: " + error.description());
    }
}

// `notFoundText` is what a 404 means for this request.
AppError statusError(long status, const std::string& notFoundText) {
    if (status == 404) return hubError(notFound, notFoundText);
    return hubError(httpError, "Der Model-Hub antwortete mit dem Fehler HTTP " + std::to_string(status) + ".");
}

// TLS verified, redirects followed, no proxy for this machine's own addresses; a transfer that
// moves nothing for the stall time is given up.
HttpRequest hubRequest(const std::string& url, const HubDownloader::Options& options) {
    HttpRequest request;
    request.url = url;
    request.followRedirects = true;
    request.connectTimeout = options.connectTimeout;
    // This limits silence, not duration, because a large model may take long; fileInfo() adds a
    // total limit for the listing.
    request.timeout = options.stallTimeout;
    return request;
}

HttpResponse sendToHub(const HttpRequest& request, std::stop_token stop) {
    try {
        return HttpClient().send(request, stop);
    } catch (const AppError& error) {
        throw inHubTerms(error);
    }
}

std::string getenvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// A missing file is no error here: getline() fails, the text stays empty and the hex test in
// cached() rejects it. Only the first line counts, without its line break.
std::string readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text);
    return text;
}

// Writes `text` to `path` through a temporary file and a rename, so readers never see half of it.
void writeSmallFile(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw hubError(cannotWrite, "Die Modelldatei konnte nicht gespeichert werden.");
    }
    fs::rename(temp, path);
}

// Ends a download from inside the body callback; the reason is kept beside it.
struct EndDownload {};

}  // namespace

std::string HubDownloader::defaultEndpoint() {
    std::string endpoint = getenvOr("HF_ENDPOINT", "https://huggingface.co");
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint;
}

fs::path HubDownloader::defaultCacheFolder() {
    // The first variable that is set and not empty decides: HF_HUB_CACHE names the folder itself,
    // HF_HOME gets "hub" added, and the remaining cases get "huggingface/hub". HF_HOME=/data gives
    // /data/hub; XDG_CACHE_HOME=/c gives /c/huggingface/hub.
    if (const char* hubCache = std::getenv("HF_HUB_CACHE"); hubCache && *hubCache) return hubCache;
    if (const char* home = std::getenv("HF_HOME"); home && *home) return fs::path(home) / "hub";
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        cache = xdg;
    } else {
        cache = fs::path(getenvOr("HOME", "/tmp")) / ".cache";
    }
    return cache / "huggingface" / "hub";
}

HubDownloader::HubDownloader() : HubDownloader(Options{defaultEndpoint(), defaultCacheFolder()}) {}

HubDownloader::HubDownloader(Options options) : options_(std::move(options)) {
    while (!options_.endpoint.empty() && options_.endpoint.back() == '/') options_.endpoint.pop_back();
}

// "org/model" becomes "models--org--model". The repo must have passed checkRepo(): without a slash
// find() gives npos, and both substr() calls would return the whole name.
fs::path HubDownloader::repoFolder(const std::string& repo) const {
    const auto slash = repo.find('/');
    return options_.cacheFolder / ("models--" + repo.substr(0, slash) + "--" + repo.substr(slash + 1));
}

// Looks only at the disk. A revision of 40 hex digits is taken as the commit itself; another name,
// such as a branch, is translated through its file under refs. The file must exist, but neither
// size nor hash is checked here; setAsideIfDamaged() compares both.
std::optional<fs::path> HubDownloader::cached(const std::string& repo, const std::string& revision,
                                              const std::string& file) const {
    checkRepo(repo);
    checkRevision(revision);
    checkFile(file);
    const fs::path folder = repoFolder(repo);
    std::string commit = revision;
    if (!isHex(commit, 40)) commit = readSmallFile(folder / "refs" / revision);
    if (!isHex(commit, 40)) return std::nullopt;
    const fs::path path = folder / "snapshots" / commit / fs::path(file);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;  // follows the link to the blob
    return path;
}

HubDownloader::FileInfo HubDownloader::fileInfo(const std::string& repo, const std::string& revision,
                                                const std::string& file, std::stop_token stop) const {
    checkRepo(repo);
    checkRevision(revision);
    checkFile(file);
    HttpRequest request = hubRequest(
        options_.endpoint + "/api/models/" + repo + "/revision/" + revision + "?blobs=true", options_);
    request.maxResponseBytes = kMaxListingBytes;
    request.totalTimeout = kListingTimeout;
    const HttpResponse response = sendToHub(request, stop);
    if (response.status >= 400) {
        throw statusError(response.status, "Das Modell " + inQuotes(repo) + " gibt es im Model-Hub nicht.");
    }

    // With exceptions switched off, broken JSON gives a discarded value, which is not an object
    // and so fails the next test. There the contains() checks must come before the [] lookups,
    // because [] on a const value requires the key to exist.
    const auto listing = nlohmann::json::parse(response.body, nullptr, false);
    const auto unreadable = [] { return hubError(badListing, "Die Dateiliste des Model-Hubs konnte nicht gelesen werden."); };
    if (!listing.is_object() || !listing.contains("sha") || !listing["sha"].is_string() ||
        !listing.contains("siblings") || !listing["siblings"].is_array()) {
        throw unreadable();
    }
    FileInfo info;
    info.commit = listing["sha"].get<std::string>();
    if (!isHex(info.commit, 40)) throw unreadable();
    for (const auto& sibling : listing["siblings"]) {
        if (!sibling.is_object() || sibling.value("rfilename", std::string()) != file) continue;
        const auto lfs = sibling.find("lfs");
        // Without a checksum fetch() could not verify the file, so such an entry is refused before
        // anything is downloaded.
        if (lfs == sibling.end() || !lfs->is_object() || !lfs->contains("sha256") || !(*lfs)["sha256"].is_string()) {
            throw hubError(badListing, "Der Model-Hub nennt für " + inQuotes(file) +
                                           " keine Prüfsumme; die Datei wird nicht geladen.");
        }
        std::string sha = (*lfs)["sha256"].get<std::string>();
        for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!isHex(sha, 64)) throw unreadable();
        // The size beside the checksum is preferred, then the entry's own. When both are missing
        // the result is null, which fails the unsigned test just like a negative or fractional
        // number.
        const nlohmann::json& sizeValue = lfs->contains("size") ? (*lfs)["size"] : sibling.value("size", nlohmann::json());
        if (!sizeValue.is_number_unsigned()) throw unreadable();
        info.sha256 = std::move(sha);
        info.size = sizeValue.get<std::uint64_t>();
        return info;
    }
    throw hubError(notFound, "Die Datei " + inQuotes(file) + " gibt es im Modell " + inQuotes(repo) + " nicht.");
}

// Brings the part up to info.size bytes, continuing what an earlier call left. With 400 of 1000
// bytes on disk it asks for "bytes=400-" and appends the 600 that follow. Returning normally means
// the size is right; the hash is left to fetch().
void HubDownloader::download(const std::string& url, const fs::path& part, const FileInfo& info,
                             const std::string& file, const Progress& progress, std::stop_token stop) const {
    std::uint64_t have = 0;
    std::error_code error;
    if (fs::exists(part, error)) {
        have = fs::file_size(part, error);
        if (error || have > info.size) {
            fs::remove(part, error);
            have = 0;
        }
    }
    // A range starting after the last byte could not be served, so a full part goes straight back
    // to fetch() for hashing.
    if (have == info.size && have > 0) return;  // complete but not yet verified

    std::FILE* out = std::fopen(part.c_str(), have > 0 ? "ab" : "wb");
    if (!out) throw hubError(cannotWrite, "Die Modelldatei konnte nicht gespeichert werden.");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(out, std::fclose);

    // Starts at -1 so that the first report passes the 0.001 step even at fraction 0. After a
    // restart from 0 the reports pause until the old high mark is passed, so the value handed on
    // does not fall back.
    double reported = -1;
    const auto report = [&] {
        if (!progress || info.size == 0) return;
        const double fraction = static_cast<double>(have) / static_cast<double>(info.size);
        if (fraction >= 1 || fraction - reported >= 0.001) {
            reported = fraction;
            progress(fraction < 1 ? fraction : 1.0);
        }
    };
    report();

    HttpRequest request = hubRequest(url, options_);
    // Byte ranges count the file as stored, so it must not come compressed.
    request.headers.emplace_back("Accept-Encoding", "identity");
    if (have > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
    long failedStatus = 0;
    bool started = false;
    bool tooLarge = false;
    bool writeFailed = false;
    request.onBody = [&](long status, std::string_view chunk) {
        if (status >= 400) {
            failedStatus = status;
            throw EndDownload();
        }
        if (!started) {
            started = true;
            // A server that ignores the range sends the whole file: start over.
            if (have > 0 && status != 206) {
                if (std::fflush(out) != 0 || ftruncate(fileno(out), 0) != 0 || std::fseek(out, 0, SEEK_SET) != 0) {
                    writeFailed = true;
                    throw EndDownload();
                }
                have = 0;
            }
        }
        if (have + chunk.size() > info.size) {
            tooLarge = true;
            throw EndDownload();
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
            writeFailed = true;
            throw EndDownload();
        }
        have += chunk.size();
        report();
    };

    std::optional<AppError> failure;
    try {
        const HttpResponse response = sendToHub(request, stop);
        // onBody does not run for an error reply without a body, so the status is read here as
        // well.
        if (response.status >= 400) failedStatus = response.status;
    } catch (const EndDownload&) {
    } catch (const AppError& error) {
        failure = error;
    }
    // Flushed explicitly because the unique_ptr ignores what fclose() returns, and a full disk may
    // show only now. The file is then closed before discard() removes it or fetch() hashes it.
    const bool flushed = std::fflush(out) == 0;
    closer.reset();

    const auto discard = [&](HubCode code, const std::string& description) {
        fs::remove(part, error);
        return hubError(code, description);
    };
    const std::string sizeText =
        "Die heruntergeladene Modelldatei " + inQuotes(file) + " hat nicht die erwartete Größe und wurde verworfen.";
    // The order decides what happens to the part. A wrong size discards it, since continuing could
    // not mend it; a write error, a broken connection, a stop or an HTTP error other than 416
    // keeps it for the next attempt.
    if (tooLarge) throw discard(sizeMismatch, sizeText);
    if (writeFailed || !flushed) throw hubError(cannotWrite, "Die Modelldatei konnte nicht gespeichert werden.");
    if (failure) throw *failure;
    if (failedStatus == 416) throw discard(sizeMismatch, sizeText);
    if (failedStatus != 0) {
        throw statusError(failedStatus, "Die Datei " + inQuotes(file) + " gibt es im Model-Hub nicht (mehr).");
    }
    if (have != info.size) throw discard(sizeMismatch, sizeText);
}

fs::path HubDownloader::fetch(const std::string& repo, const std::string& revision, const std::string& file,
                              const Progress& progress, std::stop_token stop) const {
    // A branch already noted under refs is answered from disk without asking the hub, so it stays
    // at the recorded commit.
    if (auto path = cached(repo, revision, file)) {
        if (progress) progress(1.0);
        return *path;
    }
    if (stop.stop_requested()) throw AppError::cancelled();

    const FileInfo info = fileInfo(repo, revision, file, stop);
    const fs::path folder = repoFolder(repo);
    // Named by content, so revisions with the same file share one blob, and a .part file is
    // continued only for the same checksum.
    const fs::path blob = folder / "blobs" / info.sha256;
    const fs::path snapshot = folder / "snapshots" / info.commit / fs::path(file);
    try {
        fs::create_directories(folder / "blobs");
        std::error_code error;
        const bool haveBlob = fs::is_regular_file(blob, error) && fs::file_size(blob, error) == info.size;
        if (!haveBlob) {
            const fs::path part = blob.string() + ".part";
            // Addressed by the commit from the listing, not by the revision, so a branch that
            // moves in the meantime does not change which file is requested.
            download(options_.endpoint + "/" + repo + "/resolve/" + info.commit + "/" + file, part, info, file,
                     progress, stop);
            if (sha256Of(part, stop) != info.sha256) {
                fs::remove(part, error);
                throw hubError(checksumMismatch, "Die heruntergeladene Modelldatei " + inQuotes(file) +
                                                     " ist fehlerhaft (Prüfsumme stimmt nicht) und wurde verworfen.");
            }
            fs::rename(part, blob);
        }

        // The snapshot names the blob by a relative link, as the hub's own tools do.
        fs::create_directories(snapshot.parent_path());
        // Link targets are resolved from the link's own folder, so each slash in the name needs
        // one more "..": "model.bin" leads through ../../blobs, "sub/model.bin" through
        // ../../../blobs.
        fs::path target = fs::path("..") / ".." / "blobs" / info.sha256;
        for (auto depth = std::count(file.begin(), file.end(), '/'); depth > 0; --depth) target = fs::path("..") / target;
        // create_symlink() fails when the name is taken, even by a link that points nowhere.
        fs::remove(snapshot, error);
        fs::create_symlink(target, snapshot);
        // A full commit needs no ref. For other names the ref is written last, once the link that
        // cached() will look for is in place.
        if (revision != info.commit) {
            fs::create_directories(folder / "refs");
            writeSmallFile(folder / "refs" / revision, info.commit);
        }
    } catch (const fs::filesystem_error& failure) {
        throw hubError(cannotWrite, std::string("Die Modelldatei konnte nicht gespeichert werden (") +
                                        failure.code().message() + ").");
    }
    if (progress) progress(1.0);
    return snapshot;
}

// Compares the cached file with the hub's listing and moves it to a .damaged name when size or
// hash differ. True means it was moved and cached() no longer finds it; false covers a file that
// matches, is not cached or whose path cannot be resolved.
bool HubDownloader::setAsideIfDamaged(const std::string& repo, const std::string& revision, const std::string& file,
                                      std::stop_token stop) const {
    const auto path = cached(repo, revision, file);
    if (!path) return false;
    const FileInfo info = fileInfo(repo, revision, file, stop);
    std::error_code error;
    const fs::path stored = fs::canonical(*path, error);  // the blob behind the snapshot's link
    if (error) return false;
    const std::uint64_t size = fs::file_size(stored, error);
    if (!error && size == info.size && sha256Of(stored, stop) == info.sha256) return false;
    try {
        // A snapshot entry that is a copy rather than a link was the file itself; a link now
        // points nowhere and is replaced by the next fetch.
        fs::rename(stored, stored.string() + ".damaged");
    } catch (const fs::filesystem_error& failure) {
        throw hubError(cannotWrite, std::string("Die beschädigte Modelldatei konnte nicht beiseitegelegt werden (") +
                                        failure.code().message() + ").");
    }
    return true;
}

// Has an effect only once the file is cached again; until then cached() finds nothing and the old
// copy stays. A blob fetched anew for the same checksum has the same path, which is how the
// .damaged file beside it is found. A failed removal is ignored.
void HubDownloader::dropSetAside(const std::string& repo, const std::string& revision, const std::string& file) const {
    const auto path = cached(repo, revision, file);
    if (!path) return;
    std::error_code error;
    const fs::path stored = fs::canonical(*path, error);
    if (!error) fs::remove(stored.string() + ".damaged", error);
}

std::string HubDownloader::sha256Of(const fs::path& path, std::stop_token stop) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw hubError(cannotWrite, "Die Modelldatei konnte nicht gelesen werden.");
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw hubError(checksumMismatch, "Die Prüfsumme der Modelldatei konnte nicht berechnet werden.");
    }
    std::vector<char> buffer(1 << 20);
    while (in) {
        if (stop.stop_requested()) throw AppError::cancelled();
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count: 2.5 MiB arrive as 1, 1 and 0.5. They are hashed before the loop tests the stream
        // again.
        const auto count = in.gcount();
        if (count > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    // The loop also ends on a read error; bad() tells that from the normal end of the file, so a
    // half-read file gives no hash.
    if (in.bad()) throw hubError(cannotWrite, "Die Modelldatei konnte nicht gelesen werden.");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two lower-case digits, high half first: 0xA7 becomes "a7". The 32 bytes of
    // SHA-256 make 64 characters, the form in which fileInfo() keeps the hub's checksum.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace fildor
