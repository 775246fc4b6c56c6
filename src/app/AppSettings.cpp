#include "app/AppSettings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "core/AtomicFile.h"

namespace fildor {
namespace {

using nlohmann::json;

constexpr const char* kDefaultEngine = "auto";
constexpr const char* kDefaultApiModel = "gpt-6-luna";

// The file's content, or nothing when there is no file; `unreadable` when a file exists that is
// not a JSON object.
json load(const std::filesystem::path& file, bool& unreadable) {
    unreadable = false;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return json::object();
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json value = in.bad() || !in.is_open() ? json(nullptr) : json::parse(content, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        unreadable = true;
        return json::object();
    }
    return value;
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

AppSettings::AppSettings(std::filesystem::path file, SecretStore& secrets, std::string homeFolder)
    : file_(std::move(file)), secrets_(secrets), defaultScanFolder_(std::move(homeFolder) + "/Documents/Scans") {
    stored_ = load(file_, unreadableFile_);

    mode_ = textOr(stored_, "mode", "") == aimodes::rawValue(AIMode::api) ? AIMode::api : AIMode::local;
    scanFolder_ = usableScanFolder(stored_.value("scanFolder", json()));
    watchScanFolder_ = flagOr(stored_, "watch", true);
    roots_ = textList(stored_, "roots");
    scheme_ = schemeOrStandard(stored_);
    searchablePDF_ = flagOr(stored_, "searchablePDF", true);
    onboarded_ = flagOr(stored_, "onboarded", false);
    apiKey_ = secrets_.get(kApiKeyAccount);
    localEngine_ = textOr(stored_, "localEngine", kDefaultEngine);
    apiModel_ = textOr(stored_, "apiModel", kDefaultApiModel);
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
    try {
        if (unreadableFile_) {
            // Keep what the user may have written by hand instead of replacing it unseen.
            std::filesystem::path aside = file_;
            aside += ".unreadable";
            std::error_code error;
            std::filesystem::rename(file_, aside, error);
            if (error && std::filesystem::exists(std::filesystem::symlink_status(file_))) {
                throw std::system_error(error);
            }
            unreadableFile_ = false;
        }
        // Texts that are not valid UTF-8 are written with replacement characters rather than
        // making the whole file unwritable.
        writeFileAtomically(file_, stored_.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    } catch (const std::exception&) {
        // The value stays in effect for this run; the next start reads what the file holds.
    }
    notify(setting);
}

void AppSettings::notify(Setting setting) {
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) observer(setting);
}

}  // namespace fildor
