#pragma once
// The secret store on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items carry the attributes "service" and "account"; calls are synchronous D-Bus round trips.

#include <chrono>
#include <optional>
#include <string>

#include "app/SecretStore.h"

namespace fildor {

class LibsecretStore final : public SecretStore {
public:
    static constexpr const char* kDefaultService = "de.korvanteum.fildor";

    // Without `answerTime` a read waits as long as D-Bus does (25 s per call; an unlock prompt
    // the person is answering is never cut short). With it, a read still unanswered after that time
    // is given up and reported as not answered.
    explicit LibsecretStore(std::string service = kDefaultService,
                            std::optional<std::chrono::milliseconds> answerTime = std::nullopt);

    std::string get(const std::string& account) override;
    // Holds copies of the service name and the answer time only: it may end after this store is gone.
    std::function<SecretLookup()> lookup(const std::string& account) override;
    bool set(const std::string& account, const std::string& secret) override;

    const std::string& service() const { return service_; }

private:
    std::string service_;
    std::optional<std::chrono::milliseconds> answerTime_;
};

}  // namespace fildor
