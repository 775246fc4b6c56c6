#pragma once
// Every user setting in one long-lived object that the views share and observe. Each value is
// loaded once at creation and written back the moment it is assigned: nine settings to a JSON
// file (one key each), the OpenAI key to the secret store. There is no save step.
// Used from the main thread only; the key may be read on a thread of its own (see the constructor).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/AIMode.h"
#include "core/NamingScheme.h"
#include "app/SecretStore.h"

namespace fildor {

// One per setting; the last two are no assignments: `apiKeyLoaded`, the key read from the secret
// store has arrived, after the settings were built; `apiKeyUnanswered`, the secret store did not
// answer the read, so the key is still unknown (see readApiKeyAgain).
enum class Setting {
    mode, scanFolder, watchScanFolder, roots, scheme, searchablePDF, onboarded, apiKey, localEngine, apiModel,
    apiKeyLoaded, apiKeyUnanswered,
};

class AppSettings {
public:
    // The secret store's account under which the OpenAI key lives.
    static constexpr const char* kApiKeyAccount = "openai";

    // Hands a call to the main thread, from any thread; the call runs later, never inside post.
    using Post = std::function<void(std::function<void()>)>;

    // How long a read of the key may take before the settings say that the store has not answered.
    // A keyring answers in milliseconds unless it waits for its unlock prompt.
    static constexpr std::chrono::milliseconds kKeyAnswerTime{3000};

    // Reads `file` (a missing or unreadable file means every default) and the key from `secrets`;
    // writes nothing. A file that is not a regular file, is larger than 1 MiB or nests deeper
    // than 64 levels is unreadable; so is one that is not a JSON object. `homeFolder` gives the default scan folder. `secrets` must outlive this.
    // Without `post` the key is read at once. With it the key is read on a thread of its own, as a
    // secret service may take 25 s to answer, and a locked keyring as long as its unlock prompt
    // waits; the key arrives through `post` (observers hear Setting::apiKeyLoaded) unless a key was
    // assigned meanwhile, which wins. When the store does not answer within `keyAnswerTime`, or the
    // read ends without an answer, observers hear Setting::apiKeyUnanswered; the read goes on, and
    // a key it still gets arrives as above. The read is not waited for when these settings go away.
    AppSettings(std::filesystem::path file, SecretStore& secrets, std::string homeFolder, Post post = {},
                std::chrono::milliseconds keyAnswerTime = kKeyAnswerTime);
    ~AppSettings();

    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // "settings.json" in the folder "Fildor" of $XDG_CONFIG_HOME, or of ~/.config when that
    // variable is unset, empty or not an absolute path.
    static std::filesystem::path defaultFile();
    // $HOME, else the user's entry in the password database.
    static std::string userHomeFolder();

    // Every setter writes at once, also when the value does not change, and then tells observers.
    // An unreadable file is first set aside beside it (".unreadable", then ".unreadable-2" and on);
    // a symbolic link is written through to the file it leads to.
    AIMode mode() const { return mode_; }
    void setMode(AIMode mode);

    // Always an absolute path: an empty or relative path, stored or assigned, reads as the
    // default, the home folder followed by "/Documents/Scans".
    const std::string& scanFolder() const { return scanFolder_; }
    void setScanFolder(const std::string& path);

    bool watchScanFolder() const { return watchScanFolder_; }
    void setWatchScanFolder(bool watch);

    const std::vector<std::string>& roots() const { return roots_; }
    void setRoots(const std::vector<std::string>& roots);

    const NamingScheme& scheme() const { return scheme_; }
    void setScheme(const NamingScheme& scheme);

    bool searchablePDF() const { return searchablePDF_; }
    void setSearchablePDF(bool searchable);

    bool onboarded() const { return onboarded_; }
    void setOnboarded(bool onboarded);

    // The key lives only in the secret store and in this object, never in the settings file. Empty
    // while it is being read.
    const std::string& apiKey() const { return apiKey_; }
    // The stored key is not known yet: it is being read from the secret store, or the store did not
    // answer and the key is to be read again. Nothing that needs it may be sent meanwhile.
    bool apiKeyBeingRead() const { return keyState_ != KeyState::known; }
    // The secret store has not answered the read of the key in time, or the read ended without an
    // answer (a locked keyring whose prompt is not answered, a hung daemon, a keyring that went
    // away); true until a read is answered or a key is assigned.
    bool apiKeyUnanswered() const { return keyState_ == KeyState::unanswered; }
    // After the store did not answer: reads the key once more, in the way the constructor did,
    // unless a read is under way. Observers hear Setting::apiKeyLoaded once it answers, or nothing
    // when it again does not. Does nothing while the key is known.
    void readApiKeyAgain();
    // Replaces the stored key; the empty text removes it. When the store does not take it, the
    // key is kept for this run only and apiKeyNotStored() turns true.
    void setApiKey(const std::string& key);
    // True when the last assigned key could not be stored (no secret service, locked, refused).
    bool apiKeyNotStored() const { return apiKeyNotStored_; }

    // Free text; "auto", "foundation" and "rules" are the ones the settings window offers.
    const std::string& localEngine() const { return localEngine_; }
    void setLocalEngine(const std::string& engine);

    const std::string& apiModel() const { return apiModel_; }
    void setApiModel(const std::string& model);

    // True when the last assignment of a setting could not be written to the settings file (a
    // read-only or full disk, a folder in the way). The value holds for this run only.
    bool settingsNotStored() const { return settingsNotStored_; }

    // Entries that other parts of the program keep in the same file under a key of their own (the
    // panel's shortcut): absent when nothing usable is stored. Written at once, never announced.
    std::optional<std::string> storedText(const std::string& key) const;
    void storeText(const std::string& key, const std::string& value);

    using Observer = std::function<void(Setting)>;
    // Called after every assignment, with the setting that was assigned.
    std::size_t observe(Observer observer);
    void unobserve(std::size_t token);

    const std::filesystem::path& file() const { return file_; }

private:
    void write(const char* key, nlohmann::json value, Setting setting);
    void persist();
    void notify(Setting setting);
    std::string usableScanFolder(const nlohmann::json& value) const;
    void startKeyRead();
    void keyLoaded(SecretLookup found);
    // The read under way has not been answered within the answer time.
    void keyNotAnsweredYet();
    // The read's result, should it still come, is dropped.
    void dropKeyRead();

    struct KeyRead;

    std::filesystem::path file_;
    SecretStore& secrets_;
    std::string defaultScanFolder_;
    // The file's content as loaded, with every assignment since; unusable and unknown entries
    // stay as they were until their setting is assigned.
    nlohmann::json stored_;
    // The file existed but was not a JSON object: it is set aside before it is first replaced.
    bool unreadableFile_ = false;
    bool settingsNotStored_ = false;

    AIMode mode_;
    std::string scanFolder_;
    bool watchScanFolder_;
    std::vector<std::string> roots_;
    NamingScheme scheme_;
    bool searchablePDF_;
    bool onboarded_;
    std::string apiKey_;
    bool apiKeyNotStored_ = false;
    enum class KeyState { known, reading, unanswered };
    KeyState keyState_ = KeyState::known;
    // Without it, the key is read on the calling thread.
    Post post_;
    std::chrono::milliseconds keyAnswerTime_;
    // Shared with the reading thread while a read is under way.
    std::shared_ptr<KeyRead> keyRead_;
    std::string localEngine_;
    std::string apiModel_;

    std::vector<std::pair<std::size_t, Observer>> observers_;
    std::size_t nextToken_ = 1;
};

}  // namespace fildor
