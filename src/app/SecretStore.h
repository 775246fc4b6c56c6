#pragma once
// Where the program keeps secrets (the OpenAI key): one text per account name. Never written
// anywhere in the clear; implementations talk to the desktop's secret service.

#include <string>

namespace fildor {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored text for the account; the empty text when there is none or it cannot be read.
    virtual std::string get(const std::string& account) = 0;

    // Replaces the stored text for the account in one step; the empty text removes it. Returns
    // false when the store did not take the change (no secret service, locked, refused).
    virtual bool set(const std::string& account, const std::string& secret) = 0;
};

}  // namespace fildor
