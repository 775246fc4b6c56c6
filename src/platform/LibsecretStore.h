#pragma once
// The secret store on the freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items carry the attributes "service" and "account"; calls are synchronous D-Bus round trips.

#include <string>

#include "app/SecretStore.h"

namespace fildor {

class LibsecretStore final : public SecretStore {
public:
    static constexpr const char* kDefaultService = "de.korvanteum.fildor";

    // A read waits as long as D-Bus does (25 s per call) and, for an unlock prompt, until the
    // person answers it: the settings say meanwhile that the keyring has not answered. A read ends
    // as not answered when the calls time out or the service leaves the bus during it.
    explicit LibsecretStore(std::string service = kDefaultService);

    std::string get(const std::string& account) override;
    // Holds a copy of the service name only: it may end after this store is gone.
    std::function<SecretLookup()> lookup(const std::string& account) override;
    bool set(const std::string& account, const std::string& secret) override;

    const std::string& service() const { return service_; }

private:
    std::string service_;
};

}  // namespace fildor
