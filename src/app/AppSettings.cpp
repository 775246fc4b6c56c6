#include "app/AppSettings.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "core/RegularFile.h"

namespace fildor {
namespace {

using nlohmann::json;

constexpr const char* kDefaultEngine = "auto";
constexpr const char* kDefaultApiModel = "gpt-6-luna";

// Far beyond any settings file this program writes (a few hundred bytes, nesting three deep),
// and small enough that reading, keeping and writing back what is found stays cheap.
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr int kMaxNesting = 64;

// The deepest nesting of objects and arrays in a JSON text, counted without parsing it; stops
// counting beyond `limit`.
int nesting(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) break;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// The file's content, or nothing when there is no file; `unreadable` when something is there
// that is not a JSON object within the limits: a folder, a FIFO, a device, a file too large or
// too deeply nested.
json load(const std::filesystem::path& file, bool& unreadable) {
    unreadable = false;
    const RegularFileRead read = readRegularFile(file, kMaxFileBytes);
    if (read.outcome == RegularFileRead::Outcome::missing) {
        // A link to nothing is the user's own: it is written through, not set aside.
        return json::object();
    }
    json value = read.outcome == RegularFileRead::Outcome::read && nesting(read.content, kMaxNesting) <= kMaxNesting
                     ? json::parse(read.content, nullptr, false)
                     : json(nullptr);
    if (value.is_discarded() || !value.is_object()) {
        unreadable = true;
        return json::object();
    }
    return value;
}

// Moves `file` aside as "<name>.unreadable", or "<name>.unreadable-2" and on when earlier ones are
// still there: each file set aside is kept.
void setAside(const std::filesystem::path& file) {
    for (int number = 1; number <= 1000; ++number) {
        std::filesystem::path aside = file;
        aside += number == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(number);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return;  // gone meanwhile: nothing left to keep
        if (errno != EINVAL) throw std::system_error(errno, std::generic_category(), "rename " + file.string());
        // A file system without no-replace renames: check first, then rename.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) continue;
        std::filesystem::rename(file, aside);
        return;
    }
    throw std::system_error(EEXIST, std::generic_category(), "too many unreadable files beside " + file.string());
}

const json* entry(const json& stored, const char* key) {
    auto it = stored.find(key);
    return it == stored.end() ? nullptr : &*it;
}

// The read rules go by the stored JSON type: a flag stored as text is not a flag.
bool flagOr(const json& stored, const char* key, bool fallback) {
    const json* value = entry(stored, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::string textOr(const json& stored, const char* key, const std::string& fallback) {
    const json* value = entry(stored, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::vector<std::string> textList(const json& stored, const char* key) {
    const json* value = entry(stored, key);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> list;
    for (const json& element : *value) {
        if (!element.is_string()) return {};
        list.push_back(element.get<std::string>());
    }
    return list;
}

NamingScheme schemeOrStandard(const json& stored) {
    const json* value = entry(stored, "scheme");
    if (!value || !value->is_object()) return NamingScheme::standard();
    return NamingScheme::fromJson(value->dump()).value_or(NamingScheme::standard());
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

// What the settings and the thread that reads the key share: the thread may end after the settings
// are gone (a secret service that does not answer), and then its result goes nowhere.
struct AppSettings::KeyRead {
    std::mutex mutex;
    // Null once the settings are gone or a key was assigned. Written on the main thread only.
    AppSettings* settings;
    Post post;
    // Set when the lookup ended; `ended` tells the watch of the answer time.
    bool done = false;
    std::condition_variable ended;
};

AppSettings::AppSettings(std::filesystem::path file, SecretStore& secrets, std::string homeFolder, Post post,
                         std::chrono::milliseconds keyAnswerTime)
    : file_(std::move(file)),
      secrets_(secrets),
      defaultScanFolder_(std::move(homeFolder) + "/Documents/Scans"),
      keyAnswerTime_(keyAnswerTime) {
    stored_ = load(file_, unreadableFile_);

    mode_ = textOr(stored_, "mode", "") == aimodes::rawValue(AIMode::api) ? AIMode::api : AIMode::local;
    scanFolder_ = usableScanFolder(stored_.value("scanFolder", json()));
    watchScanFolder_ = flagOr(stored_, "watch", true);
    roots_ = textList(stored_, "roots");
    scheme_ = schemeOrStandard(stored_);
    searchablePDF_ = flagOr(stored_, "searchablePDF", true);
    onboarded_ = flagOr(stored_, "onboarded", false);
    localEngine_ = textOr(stored_, "localEngine", kDefaultEngine);
    apiModel_ = textOr(stored_, "apiModel", kDefaultApiModel);
    post_ = std::move(post);
    startKeyRead();
}

AppSettings::~AppSettings() { dropKeyRead(); }

void AppSettings::startKeyRead() {
    if (keyState_ == KeyState::known) keyState_ = KeyState::reading;
    if (!post_) {
        keyLoaded(secrets_.lookup(kApiKeyAccount)());
        return;
    }
    keyRead_ = std::make_shared<KeyRead>();
    keyRead_->settings = this;
    keyRead_->post = post_;
    try {
        // Detached: the end of the program must not wait for a call stuck in D-Bus.
        std::thread([read = keyRead_, lookup = secrets_.lookup(kApiKeyAccount)] {
            SecretLookup found = lookup();
            const std::lock_guard lock(read->mutex);
            read->done = true;
            read->ended.notify_all();
            // Posted while the settings exist, so the main thread's event loop is still there.
            if (!read->settings) return;
            read->post([read, found = std::move(found)]() mutable {
                if (read->settings) read->settings->keyLoaded(std::move(found));
            });
        }).detach();
        // A read may wait for an unlock prompt for good: the silence is said early, and the read
        // goes on, so that the key still arrives once the keyring is unlocked.
        std::thread([read = keyRead_, answerTime = keyAnswerTime_] {
            std::unique_lock lock(read->mutex);
            if (read->ended.wait_for(lock, answerTime, [&] { return read->done || !read->settings; })) return;
            read->post([read] {
                if (read->settings) read->settings->keyNotAnsweredYet();
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: read here; a read that did start reports nowhere.
        dropKeyRead();
        keyLoaded(secrets_.lookup(kApiKeyAccount)());
    }
}

void AppSettings::readApiKeyAgain() {
    if (keyState_ != KeyState::unanswered || keyRead_) return;
    startKeyRead();
}

void AppSettings::keyLoaded(SecretLookup found) {
    dropKeyRead();
    if (!found.answered) {
        // Said once; a repeated read that again finds no answer changes nothing.
        if (std::exchange(keyState_, KeyState::unanswered) != KeyState::unanswered)
            notify(Setting::apiKeyUnanswered);
        return;
    }
    keyState_ = KeyState::known;
    apiKey_ = std::move(found.secret);
    notify(Setting::apiKeyLoaded);
}

void AppSettings::keyNotAnsweredYet() {
    if (keyState_ == KeyState::reading) {
        keyState_ = KeyState::unanswered;
        notify(Setting::apiKeyUnanswered);
    }
}

void AppSettings::dropKeyRead() {
    if (!keyRead_) return;
    {
        const std::lock_guard lock(keyRead_->mutex);
        keyRead_->settings = nullptr;
        keyRead_->ended.notify_all();
    }
    keyRead_.reset();
}

std::filesystem::path AppSettings::defaultFile() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (configHome && isAbsolutePath(configHome)) {
        base = configHome;
    } else {
        base = std::filesystem::path(userHomeFolder()) / ".config";
    }
    return base / "Fildor" / "settings.json";
}

std::string AppSettings::userHomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

std::string AppSettings::usableScanFolder(const json& value) const {
    // A relative path would make the watcher create and watch a folder below whatever the
    // working directory happens to be.
    if (value.is_string() && isAbsolutePath(value.get<std::string>())) return value.get<std::string>();
    return defaultScanFolder_;
}

void AppSettings::setMode(AIMode mode) {
    mode_ = mode;
    write("mode", std::string(aimodes::rawValue(mode)), Setting::mode);
}

void AppSettings::setScanFolder(const std::string& path) {
    scanFolder_ = usableScanFolder(json(path));
    write("scanFolder", path, Setting::scanFolder);
}

void AppSettings::setWatchScanFolder(bool watch) {
    watchScanFolder_ = watch;
    write("watch", watch, Setting::watchScanFolder);
}

void AppSettings::setRoots(const std::vector<std::string>& roots) {
    roots_ = roots;
    write("roots", roots, Setting::roots);
}

void AppSettings::setScheme(const NamingScheme& scheme) {
    scheme_ = scheme;
    write("scheme", json::parse(scheme.toJson()), Setting::scheme);
}

void AppSettings::setSearchablePDF(bool searchable) {
    searchablePDF_ = searchable;
    write("searchablePDF", searchable, Setting::searchablePDF);
}

void AppSettings::setOnboarded(bool onboarded) {
    onboarded_ = onboarded;
    write("onboarded", onboarded, Setting::onboarded);
}

void AppSettings::setApiKey(const std::string& key) {
    // A key assigned while the stored one is still being read is the newer one.
    dropKeyRead();
    keyState_ = KeyState::known;
    apiKey_ = key;
    apiKeyNotStored_ = !secrets_.set(kApiKeyAccount, key);
    notify(Setting::apiKey);
}

void AppSettings::setLocalEngine(const std::string& engine) {
    localEngine_ = engine;
    write("localEngine", engine, Setting::localEngine);
}

void AppSettings::setApiModel(const std::string& model) {
    apiModel_ = model;
    write("apiModel", model, Setting::apiModel);
}

std::size_t AppSettings::observe(Observer observer) {
    observers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void AppSettings::unobserve(std::size_t token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void AppSettings::write(const char* key, json value, Setting setting) {
    stored_[key] = std::move(value);
    persist();
    notify(setting);
}

std::optional<std::string> AppSettings::storedText(const std::string& key) const {
    const auto found = stored_.find(key);
    if (found == stored_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void AppSettings::storeText(const std::string& key, const std::string& value) {
    stored_[key] = value;
    persist();
}

void AppSettings::persist() {
    try {
        if (unreadableFile_) {
            // Keep what the user may have written by hand instead of replacing it unseen. A link
            // is set aside as the link: the file it leads to stays as it is.
            setAside(file_);
            unreadableFile_ = false;
        }
        // Texts that are not valid UTF-8 are written with replacement characters rather than
        // making the whole file unwritable.
        writeFileAtomically(file_, stored_.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        settingsNotStored_ = false;
    } catch (const std::exception&) {
        // The value stays in effect for this run; the next start reads what the file holds.
        settingsNotStored_ = true;
    }
}

void AppSettings::notify(Setting setting) {
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) observer(setting);
}

}  // namespace fildor
