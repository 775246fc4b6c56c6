#pragma once
// Where the program keeps secrets (the OpenAI key): one text per account name. Never written
// anywhere in the clear; implementations talk to the desktop's secret service.

#include <functional>
#include <string>

namespace fildor {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored text for the account; the empty text when there is none or it cannot be read.
    virtual std::string get(const std::string& account) = 0;

    // get() as a call of its own for another thread. A secret service that does not answer (a
    // locked keyring waiting for its prompt, a hung daemon) holds it up to D-Bus's time-out of 25 s,
    // so whoever waits for it may be gone by then: a store whose call needs nothing of the store
    // object returns one that may outlive it. This one asks the store, which must outlive the call.
    virtual std::function<std::string()> lookup(const std::string& account) {
        return [this, account] { return get(account); };
    }

    // Replaces the stored text for the account in one step; the empty text removes it. Returns
    // false when the store did not take the change (no secret service, locked, refused).
    virtual bool set(const std::string& account, const std::string& secret) = 0;
};

}  // namespace fildor
