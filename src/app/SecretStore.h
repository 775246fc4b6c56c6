#pragma once
// Where the program keeps secrets (the OpenAI key): one text per account name. Never written
// anywhere in the clear; implementations talk to the desktop's secret service.

#include <functional>
#include <string>

namespace fildor {

// What one read of the store found.
struct SecretLookup {
    // The empty text when there is none or it cannot be read.
    std::string secret;
    // False when the store did not answer (its calls timed out, a hung daemon) or went away during
    // the read: a secret may well be stored, so the read is worth repeating later. A store that
    // answered "nothing here", or that does not exist at all, did answer.
    bool answered = true;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored text for the account; the empty text when there is none or it cannot be read.
    virtual std::string get(const std::string& account) = 0;

    // A read as a call of its own for another thread, saying also whether the store answered. A
    // secret service that does not answer holds it up to D-Bus's time-outs (25 s per call, two
    // calls), a locked keyring until its unlock prompt is answered, so whoever waits for it may be
    // gone by then: a store whose call needs nothing of the
    // store object returns one that may outlive it. This one asks the store, which must outlive
    // the call.
    virtual std::function<SecretLookup()> lookup(const std::string& account) {
        return [this, account] { return SecretLookup{get(account)}; };
    }

    // Replaces the stored text for the account in one step; the empty text removes it. Returns
    // false when the store did not take the change (no secret service, locked, refused).
    virtual bool set(const std::string& account, const std::string& secret) = 0;
};

}  // namespace fildor
